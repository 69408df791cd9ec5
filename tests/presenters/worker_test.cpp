// Worker: callbacks become queued signals in emission order, payloads are snapshots,
// failures become error + finished.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>
#include <functional>

#include "base/Errors.h"
#include "presenters/ThreadWorker.h"

using namespace sunvexa;

namespace {

// Creates the application on the first call and returns the same one afterwards. The thread of
// that first call becomes the main thread that the deliveries are checked against.
QCoreApplication* app() {
    // QCoreApplication keeps references to argc and argv for as long as it lives, so they are
    // static rather than local.
    static int argc = 1;
    static char name[] = "worker_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    return QCoreApplication::instance();
}

// Starts the worker, records every delivered signal as text, and waits (bounded) for finished.
struct WorkerRun {
    QStringList events;
    QList<SweepRecord> data;
    QVariant result;
    CapturedFailure failure;
    // Once a single delivery arrives on another thread this stays false for the rest of the run.
    bool onMainThread = true;

    // inMeasurement runs in the measurement slot, before the payload is kept.
    explicit WorkerRun(Worker* worker, std::function<void()> inMeasurement = {}) {
        app();
        WorkerSignals* s = worker->signals_();
        // The context object belongs to the calling thread, so signals emitted on the pool thread
        // are queued to it. Its destruction also breaks the connections, whose slots hold a
        // pointer to this object.
        QObject ctx;
        auto note = [this](const QString& e) {
            onMainThread = onMainThread && QThread::currentThread() == app()->thread();
            events << e;
        };
        QObject::connect(s, &WorkerSignals::message, &ctx, [=](const QString& m) { note("message:" + m); });
        // The event is noted first and the payload kept last, so inMeasurement can hold the
        // delivery open while the engine goes on working.
        QObject::connect(s, &WorkerSignals::sweep, &ctx, [=](const SweepRecord& d) {
            note("sweep");
            if (inMeasurement) inMeasurement();
            data << d;
        });
        // A record without figures is noted as -1, which tells it apart from a real value: label 3
        // with a pce of 1.0 gives "figures:3:1".
        QObject::connect(s, &WorkerSignals::sweepEnded, &ctx, [=](const SweepRecord& m) {
            note("figures:" + m.label.text() + ":" +
                 QString::number(m.figures ? m.figures->pce.value : -1.0));
        });
        QObject::connect(s, &WorkerSignals::switch_, &ctx,
                         [=](int p) { note("switch:" + QString::number(p)); });
        QObject::connect(s, &WorkerSignals::next_signal, &ctx,
                         [=](const SweepLabel& l) { note("next:" + l.text()); });
        QObject::connect(s, &WorkerSignals::result, &ctx, [=](const QVariant& v) {
            note("result");
            result = v;
        });
        QObject::connect(s, &WorkerSignals::error, &ctx, [=](const CapturedFailure& f) {
            note("error");
            failure = f;
        });
        // The spy and the slots are connected before the pool starts the worker, so no early
        // signal is missed.
        QSignalSpy finished(s, &WorkerSignals::finished);
        QObject::connect(s, &WorkerSignals::finished, &ctx, [=] { note("finished"); });
        QThreadPool pool;
        pool.start(worker);
        // The spy counts on the pool thread, so finished may come before any wait
        // starts: poll it while the interface thread handles the queued deliveries.
        QElapsedTimer waited;
        waited.start();
        // The limit of ten seconds turns a worker that never finishes into a failed count instead
        // of an endless loop.
        while (finished.count() == 0 && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(finished.count(), 1);
        pool.waitForDone(10000);
        // The spy may have counted finished while its queued delivery was still waiting, so one
        // more pass is needed for the last events to be noted.
        QCoreApplication::processEvents();
    }
};

}  // namespace

TEST(Worker, DeliversCallbacksInOrderWithSnapshotPayloads) {
    // The engine extends the series while the first payload is being delivered: the slot
    // waits for the engine to finish extending before it keeps the payload.
    QSemaphore delivering, extended;
    // This runs on the pool thread while inMeasurement runs on the main one. The main thread
    // releases delivering, the engine extends the series and releases extended, and only then is
    // the first payload kept.
    auto fn = [&](const SettingsRecord& rec, const Callbacks& cb) -> MeasuredRun {
        LiveSeries<double> v;
        // Each call takes a new snapshot, so a record holds the values present at that moment.
        const auto sweep = [&v] { return SweepRecord{SweepLabel::pixel(3), v.snapshot(), {}, {}, {}}; };
        cb.next_callback(SweepLabel::parse(rec.section("JV").toText("label")));
        cb.switch_callback(3);
        cb.message_callback("Measuring pixel 3");
        // Emits payloads of 1, 2 and 3 values, ending in 0, 0.5 and 1.0.
        for (int i = 0; i < 3; ++i) {
            v.append(i * 0.5);
            cb.sweep_callback(sweep());
        }
        // The wait is bounded, so a delivery that never comes cannot block the engine for good.
        delivering.tryAcquire(1, 10000);
        for (int i = 3; i < 1000; ++i) v.append(i);  // keeps extending what was emitted
        extended.release();
        SweepRecord complete = sweep();
        complete.figures = MetricMap();
        complete.figures->pce = Figure{1.0, true};
        cb.sweep_end_callback(complete);
        MeasuredRun result;
        // Taken after the extension, so the result holds all 1000 values while the emitted
        // payloads keep their few.
        result.put(sweep());
        return result;
    };
    bool first = true;
    auto inMeasurement = [&] {
        // Only the first delivery takes part in the exchange. The engine releases extended once,
        // so a later one would wait out its ten seconds.
        if (!first) return;
        first = false;
        delivering.release();
        extended.tryAcquire(1, 10000);
    };
    SettingsRecord rec;
    rec.section("JV").set("label", QString("3"));
    WorkerRun run(new Worker(fn, rec), inMeasurement);

    EXPECT_TRUE(run.onMainThread);
    EXPECT_EQ(run.events, QStringList({"next:3", "switch:3", "message:Measuring pixel 3", "sweep", "sweep",
                                       "sweep", "figures:3:1", "result", "finished"}));
    ASSERT_EQ(run.data.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const Series s = run.data[k].voltage;
        // A payload that followed the live series would have up to 1000 values here; the snapshot
        // for k = 2 has 3 and ends in 1.0.
        ASSERT_EQ(s.size(), std::size_t(k + 1));
        EXPECT_EQ(s.back(), k * 0.5);
    }
    ASSERT_EQ(run.result.value<MeasuredRun>().sweeps.size(), 1u);
    EXPECT_EQ(run.result.value<MeasuredRun>().sweeps[0].voltage.size(), 1000u);
}

TEST(Worker, FailureGivesErrorThenFinishedAndNoResult) {
    struct Case {
        std::function<void()> raise;
        QString kind, message;
    };
    // An error of the program's own keeps its type name as the kind, while a standard exception is
    // reported under the general "std::exception".
    const std::vector<Case> cases = {
        {[] { throw ValueError("Voltage increment cannot be zero."); }, "ValueError",
         "Voltage increment cannot be zero."},
        {[] { throw std::runtime_error("boom"); }, "std::exception", "boom"},
    };
    for (const auto& c : cases) {
        auto fn = [&c](const SettingsRecord&, const Callbacks& cb) -> QVariant {
            // Sent before the throw to show that messages already emitted are still delivered
            // ahead of the error.
            cb.message_callback("before");
            c.raise();
            return QVariant(1);
        };
        WorkerRun run(new Worker(fn, SettingsRecord()));
        EXPECT_EQ(run.events, QStringList({"message:before", "error", "finished"})) << c.kind.toStdString();
        EXPECT_EQ(run.failure.kind, c.kind);
        EXPECT_EQ(run.failure.message, c.message);
        EXPECT_FALSE(run.failure.trace.isEmpty());
    }
}

TEST(Worker, EmptyResultAndReplacedCallerCallback) {
    bool callerCalled = false;
    Callbacks own;
    // The worker puts its own signal in place of this callback, so the message arrives as an event
    // and the flag stays false.
    own.message_callback = [&](const QString&) { callerCalled = true; };
    auto fn = [](const SettingsRecord&, const Callbacks& cb) {
        cb.message_callback("hello");
        return MeasuredRun();
    };
    WorkerRun run(new Worker(fn, SettingsRecord(), own));
    EXPECT_FALSE(callerCalled);
    // An empty run still counts as a success: the result signal is sent and carries an empty
    // MeasuredRun.
    EXPECT_EQ(run.events, QStringList({"message:hello", "result", "finished"}));
    EXPECT_TRUE(run.result.canConvert<MeasuredRun>());
    EXPECT_TRUE(run.result.value<MeasuredRun>().isEmpty());
}

TEST(LiveSeries, SnapshotsStayFixedAcrossSegments) {
    LiveSeries<double> s;
    std::vector<Series> snaps;
    for (int i = 0; i < 5000; ++i) {
        s.append(i);
        // Index i is the last value appended, so the snapshots hold i + 1 values: the first one,
        // both sides of 256 and of 768, and the full 5000.
        if (i == 0 || i == 255 || i == 256 || i == 767 || i == 768 || i == 4999)
            snaps.push_back(s.snapshot());
    }
    const std::vector<std::size_t> sizes = {1, 256, 257, 768, 769, 5000};
    // Checked only after all the appends, so the early snapshots must have kept both size and
    // values while the series grew.
    for (std::size_t k = 0; k < snaps.size(); ++k) {
        ASSERT_EQ(snaps[k].size(), sizes[k]);
        for (std::size_t i = 0; i < snaps[k].size(); ++i) ASSERT_EQ(snaps[k][i], double(i));
    }
    // The argument is the index to start from, so 4998 of 5000 leaves the last two values.
    EXPECT_EQ(snaps.back().toVector(4998), std::vector<double>({4998, 4999}));
    s.clear();
    s.append(-1);
    EXPECT_EQ(snaps.back().size(), 5000u);  // earlier snapshots keep their storage
    EXPECT_EQ(s.snapshot().size(), 1u);
}
