// The run session under both front ends: its sinks, its stop and its run record.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "base/Clock.h"
#include "run/RunSession.h"

namespace {

using namespace sunvexa;

// An engine that reports one pass and records what it saw when its run began.
class StubEngine final : public models::MeasurementEngine {
public:
    MeasuredRun run(const SettingsRecord&, const Callbacks& sink) override {
        // Copied before anything else, so a test can tell whether a stop made between begin() and
        // measure() was still set when the run started.
        stoppedAtStart = m_stop;
        const LifetimePass pass;
        // Callbacks may be left unset, as in the tests that pass an empty set, so this one is
        // checked before the call.
        if (sink.pass_callback) sink.pass_callback(pass);
        return {};
    }
    void updateSettings(const SettingsRecord& record) override {
        // The mere presence of the section causes the refusal; it needs no values.
        if (record.contains(QStringLiteral("REFUSE"))) throw ValueError(QStringLiteral("refused"));
    }
    void setStop() override { m_stop = true; }
    void resetStop() override { m_stop = false; }
    bool stopped() const override { return m_stop; }
    void setSwitchClicked() override { ++acknowledged; }
    const models::RunOutcome& outcome() const override { return ending; }
    Clock& clock() const override { return m_clock; }
    QStringList outputChannels() const override { return {QStringLiteral("smu1")}; }
    bool switchOffQuietly(const QString&) noexcept override { return true; }

    // Set by the test before the run. run() leaves it alone, so outcome() reports exactly what the
    // case asks for.
    models::RunOutcome ending;
    bool stoppedAtStart = false;
    int acknowledged = 0;

private:
    bool m_stop = false;
    // Mutable because the const clock() hands out a reference through which the clock can be
    // changed.
    mutable VirtualClock m_clock;
};

SettingsRecord savedRecord(const QString& folder) {
    SettingsRecord record;
    record.section(QStringLiteral("SAVE")).set(QStringLiteral("directory"), folder);
    record.section(QStringLiteral("SAVE")).set(QStringLiteral("device"), QStringLiteral("cell"));
    record.section(QStringLiteral("SAVE")).set(QStringLiteral("auto_save"), 1LL);
    // Must match one of the addresses given to setDevices(), since the serial number in the run
    // record is found through it.
    record.section(QStringLiteral("SYSTEM")).set(QStringLiteral("address"), QStringLiteral("COM3"));
    return record;
}

// The list is held by reference and has to outlive the sink; the name is copied. Only the pass
// callback is set.
Callbacks noting(QStringList& seen, const QString& name) {
    Callbacks sink;
    sink.pass_callback = [&seen, name](const LifetimePass&) { seen << name; };
    return sink;
}

TEST(RunSession, RegisteredSinksHearTheRunBeforeTheFrontEndAndEndWithIt) {
    StubEngine engine;
    run::RunSession session(&engine, systemClock());
    QStringList seen;
    // Sinks are registered before begin(), which keeps them, and they are called in the order of
    // registration.
    session.addSink(noting(seen, QStringLiteral("files")));
    session.addSink(noting(seen, QStringLiteral("journal")));
    const SettingsRecord record;
    session.begin(record, {});
    session.measure(record, noting(seen, QStringLiteral("window")));
    session.finish();
    EXPECT_EQ(seen, (QStringList{"files", "journal", "window"}));

    // The next run has only what is registered for it.
    seen.clear();
    session.begin(record, {});
    session.measure(record, noting(seen, QStringLiteral("window")));
    session.finish();
    EXPECT_EQ(seen, QStringList{"window"});
}

TEST(RunSession, TheLaunchClearsTheStopAndAStopFromThenOnIsKept) {
    StubEngine engine;
    run::RunSession session(&engine, systemClock());
    const SettingsRecord record;
    engine.setStop();  // left from the run before
    session.begin(record, {});
    EXPECT_FALSE(engine.stopped());
    EXPECT_TRUE(session.stop());   // the first stop of the run is said
    EXPECT_FALSE(session.stop());  // a second is not
    // The stop came after begin(), so measure() must hand it on to the engine rather than clear it
    // again.
    session.measure(record, {});
    EXPECT_TRUE(engine.stoppedAtStart);
    session.finish();
    EXPECT_LT(session.progress().percent(), 100);  // a stopped run is not shown complete

    // Passed on to the engine even though the run has already finished.
    session.acknowledgePixel();
    EXPECT_EQ(engine.acknowledged, 1);
    // The record goes through the engine's updateSettings(), and its ValueError reaches the caller
    // unchanged.
    EXPECT_THROW(session.checkWithEngine([] {
        SettingsRecord r;
        r.section(QStringLiteral("REFUSE"));
        return r;
    }()),
                 ValueError);
}

TEST(RunSession, TheRunRecordSaysHowTheRunEndedAndIsLeftOnlyWhenSomethingMayHaveBeenSent) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Only the name is used; no file is created there.
    const QString written = folder.filePath(QStringLiteral("cell/data.csv"));
    struct Case {
        const char* name;
        models::RunOutcome outcome;
        const char* threw;  // the engine threw this instead of returning
        QStringList files;
        bool automaticSave;
        std::optional<RunSidecar::Ending> record;  // none: no record
    };
    models::RunOutcome refused = models::RunOutcome::fault(QStringLiteral("Bad settings"));
    // This marks a fault with nothing to switch off. It is what separates the first case, which
    // leaves no record, from the second, which leaves one with the same empty file list.
    refused.switchOff = false;
    // A record is expected when files were written or automatic saving is on, unless the run was
    // refused before any command. So a stop with no files leaves one, while a completed run with
    // saving off does not.
    const Case cases[] = {
        {"refused before any command", refused, nullptr, {}, true, std::nullopt},
        {"a fault after commands, nothing written",
         models::RunOutcome::fault(QStringLiteral("No reply")),
         nullptr,
         {},
         true,
         RunSidecar::Ending::Fault},
        {"stopped at a prompt",
         models::RunOutcome::stopped(),
         nullptr,
         {},
         true,
         RunSidecar::Ending::Stopped},
        {"saving off, nothing written", models::RunOutcome::completed(), nullptr, {}, false, std::nullopt},
        {"a later save that wrote files",
         models::RunOutcome::completed(),
         nullptr,
         {written},
         false,
         RunSidecar::Ending::Completed},
        {"the engine threw",
         models::RunOutcome::completed(),
         "Index out of range",
         {},
         true,
         RunSidecar::Ending::Fault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubEngine engine;
        engine.ending = c.outcome;
        run::RunSession session(&engine, systemClock());
        // Two devices are listed so that the address has to pick the right one: COM3 gives serial
        // number 7, not 8.
        session.setDevices({{7, QStringLiteral("COM3")}, {8, QStringLiteral("COM4")}});
        const SettingsRecord record = savedRecord(folder.path());
        // Asked before begin(), so there is no record even for the case that lists a written file.
        EXPECT_FALSE(session.runRecord(SIDECAR_LIFETIME, nullptr, c.files, c.automaticSave));  // none began
        session.begin(record, {});
        session.measure(record, {});
        // Reported between measure() and finish(). The stub's outcome still says completed, yet
        // the record must end as a fault with this text.
        if (c.threw) session.failed(QString::fromUtf8(c.threw));
        session.finish();
        const std::optional<RunSidecar> sidecar =
            session.runRecord(SIDECAR_LIFETIME, nullptr, c.files, c.automaticSave);
        ASSERT_EQ(sidecar.has_value(), c.record.has_value());
        // Cases that expect no record end here, before the optional is dereferenced.
        if (!sidecar) continue;
        EXPECT_EQ(sidecar->ending, *c.record);
        EXPECT_EQ(sidecar->files, c.files);
        EXPECT_EQ(sidecar->serialNumber, 7);
        EXPECT_EQ(sidecar->address, QStringLiteral("COM3"));
        // Equal times are accepted because the stub's run can end within one tick of the clock.
        EXPECT_LE(sidecar->started, sidecar->ended);
        if (c.threw) {
            EXPECT_EQ(sidecar->faultMessage, QString::fromUtf8(c.threw));
        }
    }
}

}  // namespace
