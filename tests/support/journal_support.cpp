/*
 * Produces the files of a tracking run cut off midway by driving a real run session with a
 * scripted engine and stopping after the measurement.
 */
#include "support/journal_support.h"

#include <QDir>

#include "run/RunSession.h"
#include "storage/RunSidecar.h"
#include "support/mppt_fakes.h"
#include "support/reporting_engine.h"

using namespace sunvexa;

namespace testsupport {

void leaveInterruptedTrackingRun(const QString& folder, int points, double hours) {
    QDir().mkpath(folder);
    ReportingEngine engine([points](const Callbacks& sink) {
        // With `points` = 3 the engine reports three samples, numbered 1.0, 2.0 and 3.0, without
        // waiting between them.
        for (int i = 1; i <= points; ++i)
            sink.tracked(TrackingPoint{QStringLiteral("Pixel 3"), double(i), 0.1, 0.5, 0.2, std::nullopt});
    });
    run::RunSession session(&engine, systemClock());
    session.keepJournal({SIDECAR_MAX_POWER_POINT, nullptr, {}, {}, {}, {}, {}});
    SettingsRecord record = mpptRecord();
    SettingsSection& save = record.section(QStringLiteral("SAVE"));
    save.set(QStringLiteral("directory"), folder);
    save.set(QStringLiteral("device"), QStringLiteral("cell"));
    save.set(QStringLiteral("auto_save"), 1LL);
    // The duration goes into the record alone; the number of samples comes from `points`, so a
    // long planned run can hold few of them.
    record.section(QStringLiteral("MPPT")).set(QStringLiteral("duration"), hours);
    // The session begins and measures but never finishes: its record stays "running".
    session.begin(record, nullptr);
    session.measure(record, {});
}

}  // namespace testsupport
