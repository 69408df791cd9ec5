/*
 * Shows how far a run has got, in one of two ways fixed at construction. On a terminal the
 * recorded width ties the methods together: draw sets it, clear and finish put it back to 0, and 0
 * lets the next update draw without waiting. Elsewhere the width stays 0, so clear does nothing
 * and update prints sparse timed lines.
 */
#include "cli/ProgressLine.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "cli/Commands.h"

#ifdef _WIN32
#include <io.h>
#define SUNVEXA_ISATTY(fd) _isatty(fd)
#else
#include <unistd.h>
#define SUNVEXA_ISATTY(fd) isatty(fd)
#endif

namespace sunvexa::cli {

namespace {
// The terminal line is drawn again at most this often (seconds).
constexpr double kRedraw = 1.0;
// Plain lines are at least this far apart (seconds).
constexpr double kPlainGap = 5.0;

QString progressText(const models::RunProgress& progress) {
    return QStringLiteral("Progress: ") + progress.line();
}
}  // namespace

ProgressLine::ProgressLine(std::ostream& out, bool terminal, const Clock& clock)
    : m_out(out), m_terminal(terminal), m_clock(clock), m_lastPrinted(clock.now()) {}

bool ProgressLine::isTerminal(const std::ostream& out) {
    return &out == &std::cout && SUNVEXA_ISATTY(fileno(stdout));
}

void ProgressLine::draw(const QString& text) {
    // A text of 24 characters after one of 30 gets 6 blanks; a longer text gets none.
    const int width = static_cast<int>(text.size());
    // Blanks cover what a longer line drawn before leaves behind.
    write(m_out, QLatin1Char('\r') + text + QString(std::max(0, m_shownWidth - width), QLatin1Char(' ')));
    m_shownWidth = width;
}

void ProgressLine::update(const models::RunProgress& progress) {
    const double now = m_clock.now();
    if (m_terminal) {
        if (m_shownWidth > 0 && now - m_lastDrawn < kRedraw) return;
        m_lastDrawn = now;
        draw(progressText(progress));
        return;
    }
    if (progress.stopping()) {
        if (!m_stoppingSaid) writeLine(m_out, timePrefix() + progressText(progress));
        m_stoppingSaid = true;
        return;
    }
    // Without an estimate the tenth is 0, which never exceeds m_lastTenth, so no plain line is due
    // until the run is stopping.
    const int tenth = progress.estimated() ? progress.percent() / 10 : 0;
    // A tenth reached too early is not noted, so it is still due later: 12 % at 3 s is printed at
    // 5 s.
    if (tenth <= m_lastTenth || now - m_lastPrinted < kPlainGap) return;
    m_lastTenth = tenth;
    m_lastPrinted = now;
    writeLine(m_out, timePrefix() + progressText(progress));
}

void ProgressLine::clear() {
    if (!m_terminal || m_shownWidth == 0) return;
    write(m_out, QLatin1Char('\r') + QString(m_shownWidth, QLatin1Char(' ')) + QLatin1Char('\r'));
    m_shownWidth = 0;
}

void ProgressLine::print(const models::RunProgress& progress) {
    clear();
    writeLine(m_out, timePrefix() + progressText(progress));
}

void ProgressLine::finish(const models::RunProgress& progress) {
    if (m_terminal) {
        draw(progressText(progress));
        write(m_out, QStringLiteral("\n"));
        m_shownWidth = 0;
        return;
    }
    writeLine(m_out, timePrefix() + progressText(progress));
}

}  // namespace sunvexa::cli
