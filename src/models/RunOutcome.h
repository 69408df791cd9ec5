// How a measurement run ended, decided once by the engine. The presenters and the
// command line act on this record (save or not, exit status, red log line), never on the
// wording of a message.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "base/RunRecords.h"

namespace sunvexa::models {

enum class RunEnd {
    Completed,  // every pass, pixel or reading of the settings was measured
    Stopped,    // the operator stopped it (Stop, closing the window, Ctrl+C)
    Fault,      // the instrument failed or refused (communication, no device holder)
};

// The points of one sweep label for which the instrument gave no reading (out of range,
// current compliance): the files keep a placeholder row (current 0) for each, the figures
// leave them out. Over several passes of a label: how many in all, at which set voltages.
struct UnreadPoints {
    QString sweep;  // the sweep's label: "3", "3 Reverse"
    int count = 0;
    std::vector<double> voltages;  // distinct, in the order first met (operator's sign)
};

// A pass of a run that goes on after a fault (Lifetime): when it began and what ended it.
struct FaultedPass {
    double time = 0.0;  // seconds from the run's start
    QString text;       // the fault with its cause, as RunOutcome::text() forms it
};

struct RunOutcome {
    RunEnd end = RunEnd::Completed;
    // The operator's text for an early end ("Error communicating with system..."); empty
    // for a completed or stopped run.
    QString message;
    // The ending switches the output off (every ending does, where the instrument still
    // answers; false only for a run that never switched anything on).
    bool switchOff = true;
    // Whatever was measured before the end is the run's data and is kept and saved.
    bool dataStands = true;
    // The ending's switch-off of a channel failed (the instrument no longer answered): its
    // output may still hold the cell at a voltage until someone switches it off.
    bool outputMayBeOn = false;
    // For a fault: the failure in the instrument channel's own words ("No reply within
    // 10 s"), shown with the message; empty when there is nothing to add.
    QString cause;
    // Every sweep with points that had no reading, whatever the ending.
    std::vector<UnreadPoints> unread;
    // The passes a fault ended early while the run went on; a run that completed with any
    // has not completed cleanly.
    std::vector<FaultedPass> faultedPasses;
    // The drop-outs the run rode through (or ended in), in order.
    std::vector<RunGap> gaps;

    static RunOutcome completed() { return {}; }
    static RunOutcome stopped() {
        RunOutcome o;
        o.end = RunEnd::Stopped;
        return o;
    }
    static RunOutcome fault(const QString& message) {
        RunOutcome o;
        o.end = RunEnd::Fault;
        o.message = message;
        return o;
    }

    // The message with the cause after it, as the log and the run record show a fault:
    // "Error communicating with system. (No reply within 10 s)".
    QString text() const {
        return cause.isEmpty() ? message : message + QStringLiteral(" (") + cause + QLatin1Char(')');
    }

    // "2 passes ended early: at 600.0 s, Error communicating with system. (No reply within
    // 10 s); at 1200.0 s, ..." (the first three, then how many more).
    QString faultedPassesText() const {
        QStringList shown;
        for (std::size_t i = 0; i < faultedPasses.size() && i < 3; ++i)
            shown << QStringLiteral("at %1 s, %2")
                         .arg(QString::number(faultedPasses[i].time, 'f', 1), faultedPasses[i].text);
        if (faultedPasses.size() > 3) shown << QStringLiteral("and %1 more").arg(faultedPasses.size() - 3);
        return QStringLiteral("%1 ended early: ")
                   .arg(faultedPasses.size() == 1 ? QStringLiteral("1 pass")
                                                  : QStringLiteral("%1 passes").arg(faultedPasses.size())) +
               shown.join(QStringLiteral("; "));
    }

    // "2 gaps: 180000.0 s to 180600.0 s (No reply within 10 s); ..." (the first three,
    // then how many more).
    QString gapsText() const {
        QStringList shown;
        for (std::size_t i = 0; i < gaps.size() && i < 3; ++i)
            shown << QStringLiteral("%1 s to %2 s (%3)")
                         .arg(QString::number(gaps[i].from, 'f', 1), QString::number(gaps[i].to, 'f', 1),
                              gaps[i].cause);
        if (gaps.size() > 3) shown << QStringLiteral("and %1 more").arg(gaps.size() - 3);
        return (gaps.size() == 1 ? QStringLiteral("1 gap: ") : QStringLiteral("%1 gaps: ").arg(gaps.size())) +
               shown.join(QStringLiteral("; "));
    }

    // A run refused before its first instrument command (its settings): nothing was switched
    // on, and it did not end early, it never began.
    bool refusedBeforeAnyCommand() const { return end == RunEnd::Fault && !switchOff; }

    bool isCompleted() const { return end == RunEnd::Completed; }
    bool completedWithFaults() const { return isCompleted() && !faultedPasses.empty(); }
    bool completedWithGaps() const { return isCompleted() && !gaps.empty(); }
    bool isStopped() const { return end == RunEnd::Stopped; }
    bool isFault() const { return end == RunEnd::Fault; }
};

}  // namespace sunvexa::models
