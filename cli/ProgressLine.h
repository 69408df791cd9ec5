// A run's progress on the command line. On a terminal one line rewritten in place (a
// carriage return before each drawing), cleared before any other line is printed and
// ended with a newline when the run ends. Elsewhere (a file, a pipe) a plain line with
// the local time whenever the run has gone another tenth of the way, at most every five
// seconds, and one at the end.
#pragma once

#include <QString>
#include <iosfwd>

#include "base/Clock.h"
#include "models/RunProgress.h"

namespace sunvexa::cli {

class ProgressLine {
public:
    ProgressLine(std::ostream& out, bool terminal, const Clock& clock);

    // Whether `out` is the process's standard output on a terminal.
    static bool isTerminal(const std::ostream& out);

    // Called often while the run goes on: draws or prints when due.
    void update(const models::RunProgress& progress);
    // Before another line goes to the terminal: takes the progress line away (it is
    // drawn again at the next update).
    void clear();
    // The progress as a line of its own, kept above what follows (the run waits for the
    // operator: "… waiting for pixel 2" above the prompt, which takes the answer).
    void print(const models::RunProgress& progress);
    // The run has ended: its last state, ending with a newline.
    void finish(const models::RunProgress& progress);

private:
    void draw(const QString& text);

    std::ostream& m_out;
    bool m_terminal;
    const Clock& m_clock;
    int m_shownWidth = 0;  // characters of the line on the terminal; 0: none drawn
    double m_lastDrawn = -1e300;
    double m_lastPrinted;  // the first plain line comes five seconds in at the earliest
    int m_lastTenth = 0;
    bool m_stoppingSaid = false;
};

}  // namespace sunvexa::cli
