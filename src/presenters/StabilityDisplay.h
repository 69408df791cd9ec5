// The stability figures of a Lifetime or Max Power Point tab while it runs: registers the
// run's StabilityWatch on the run session, refreshes the tab's table at most twice a second
// as passes or tracking points arrive (and at once at the end of the run), and writes the
// summary file beside the results.
#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "base/SettingsRecord.h"
#include "run/RunSession.h"
#include "run/StabilityWatch.h"

namespace sunvexa {

namespace run {
struct JournalReading;
}
class StabilityTable;
class TimeMarks;

class StabilityDisplay : public QObject {
    Q_OBJECT
public:
    // `marks`: the plot that shows where each label reached 80 % (may be null).
    StabilityDisplay(StabilityTable* table, TimeMarks* marks, run::StabilityWatch::Source source,
                     QObject* parent = nullptr);

    // A new run: a new watch on `session` (its figures also go into the run's record), an
    // empty table. `before`: the journal of the interrupted run a resumed run goes on with
    // (its reports count first, so the figures are of the whole run); the replay of it that
    // is returned is to be run on the measurement's thread before the run's first report
    // (it reads the whole journal). Empty without `before`.
    std::function<void()> begin(const SettingsRecord& record, run::RunSession& session,
                                const run::JournalReading* before = nullptr);
    // A pass or tracking point has arrived (the table follows within half a second).
    void changed();
    // The run has ended: the table shows the final figures. With automatic saving the
    // summary is written beside the results; returns its path (none when nothing had
    // figures); `failed` hears the message of a summary that could not be written.
    QStringList finish(bool autoSave, const std::function<void(const QString&)>& failed);

private:
    void refresh();

    StabilityTable* m_table;
    TimeMarks* m_marks;
    run::StabilityWatch::Source m_source;
    std::shared_ptr<run::StabilityWatch> m_watch;
    SettingsRecord m_record;
    QTimer m_timer;
};

}  // namespace sunvexa
