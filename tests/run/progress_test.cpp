// How honest a run's progress is: every mode run through the run session against the
// simulated instrument on the virtual clock. From the end of the first pixel (or pass) on,
// the time left is within a tenth of what the run then really takes, and the percentage
// agrees with it; a wait for the operator shows as such and is no progress.
#include <gtest/gtest.h>

#include "models/JVModel.h"
#include "models/LifetimeModel.h"
#include "models/MaxPowerPointModel.h"
#include "models/StabilisedModel.h"
#include "run/RunSession.h"
#include "sim/Instrument.h"
#include "support/model_fakes.h"
#include "support/mppt_fakes.h"

using namespace sunvexa;

namespace {

enum class Mode { Characterisation, Lifetime, MaxPowerPoint, Stabilised };

struct Case {
    const char* name;
    Mode mode;
    std::function<void(SettingsRecord&)> settings;
    double operatorSeconds = 0.0;  // how long the operator takes to connect a pixel
    double replyDelay = 0.0;       // the instrument's delay before each reply
    double commandDelay = 0.0;     // what each command takes on the link
};

// A link on which every command takes `seconds` (a network link waits that long for the
// end of each reply, answered or not).
kestrune::ConnectionOpener slowLink(kestrune::ConnectionOpener inner, Clock& clock, double seconds) {
    if (seconds <= 0.0) return inner;
    struct Slow : kestrune::Connection {
        std::unique_ptr<kestrune::Connection> inner;
        Clock* clock = nullptr;
        double seconds = 0.0;
        QString read(bool wait) override { return inner->read(wait); }
        void close() override { inner->close(); }
        void write(const QString& cmd) override {
            clock->sleep(seconds);
            inner->write(cmd);
        }
    };
    return [inner, &clock, seconds](const QString& a, int p) -> std::unique_ptr<kestrune::Connection> {
        auto slow = std::make_unique<Slow>();
        slow->inner = inner(a, p);
        slow->clock = &clock;
        slow->seconds = seconds;
        return slow;
    };
}

std::unique_ptr<models::MeasurementEngine> engineFor(Mode mode, const kestrune::InstrumentContext& context) {
    switch (mode) {
        case Mode::Characterisation:
            return std::make_unique<models::JVModel>(context);
        case Mode::Lifetime:
            return std::make_unique<models::LifetimeModel>(context);
        case Mode::MaxPowerPoint:
            return std::make_unique<models::MaxPowerPointModel>(context);
        case Mode::Stabilised:
            return std::make_unique<models::StabilisedModel>(context);
    }
    return nullptr;
}

models::Estimator estimatorFor(Mode mode) {
    switch (mode) {
        case Mode::Characterisation:
            return &models::estimateCharacterisation;
        case Mode::Lifetime:
            return &models::estimateLifetime;
        case Mode::MaxPowerPoint:
            return &models::estimateMaxPowerPoint;
        case Mode::Stabilised:
            return &models::estimateStabilised;
    }
    return nullptr;
}

SettingsRecord recordFor(const Case& c) {
    SettingsRecord r = c.mode == Mode::Characterisation ? testsupport::jvRecord()
                       : c.mode == Mode::Lifetime       ? testsupport::lifetimeRecord()
                       : c.mode == Mode::MaxPowerPoint  ? testsupport::mpptRecord()
                                                        : testsupport::stabilisedRecord();
    c.settings(r);
    return r;
}

// What the progress said at a milestone (a pixel or pass done), and the truth to compare.
struct Milestone {
    double at = 0.0;         // on the clock
    double left = 0.0;       // what the progress said
    double operator_ = 0.0;  // the operator's time before it
};

// Runs the case through a run session; the milestones from the first pixel or pass on.
std::vector<Milestone> runAndWatch(const Case& c, double* end) {
    VirtualClock clock;
    sim::SimConfig config;
    config.noise_scale = 0.0;
    config.reply_delay = c.replyDelay;
    auto inst = std::make_shared<sim::Instrument>(config, &clock);
    const auto engine = engineFor(
        c.mode,
        kestrune::InstrumentContext{slowLink(sim::inProcessOpener(inst), clock, c.commandDelay), &clock});
    run::RunSession session(engine.get(), clock);
    const models::RunProgress& progress = session.progress();
    const SettingsRecord record = recordFor(c);
    const bool hysteresis = record.contains("JV") && record.section("JV").toInt("hysteresis") != 0;
    const double holdSeconds =
        c.mode == Mode::Stabilised ? record.section("STABILISED").toDouble("duration") * 60.0 : 0.0;

    std::vector<Milestone> milestones;
    double waited = 0.0;
    const auto milestone = [&] {
        milestones.push_back({clock.now(), progress.secondsLeft(), waited});
        // The percentage agrees with the time left.
        const double elapsed = progress.elapsed();
        EXPECT_NEAR(progress.percent(), 100.0 * elapsed / (elapsed + progress.secondsLeft()), 1.0);
    };
    Callbacks frontEnd;
    frontEnd.sweep_end_callback = [&](const SweepRecord& sweep) {
        // A pixel's last sweep; the initial sweeps of Max Power Point, delivered together.
        if (c.mode == Mode::Characterisation && sweep.label.reverse == hysteresis) milestone();
        if (c.mode == Mode::MaxPowerPoint && milestones.empty()) milestone();
    };
    frontEnd.tracking_callback = [&](const TrackingPoint&) { milestone(); };
    frontEnd.pass_callback = [&](const LifetimePass&) { milestone(); };
    frontEnd.hold_callback = [&](const StabilisedHold& hold) {
        if (hold.time.back() >= holdSeconds) milestone();
    };
    frontEnd.switch_callback = [&](int pixel) {
        EXPECT_EQ(progress.waitingForPixel(), pixel);
        const int percent = progress.percent();
        const double left = progress.secondsLeft();
        clock.advance(c.operatorSeconds);
        waited += c.operatorSeconds;
        EXPECT_EQ(progress.percent(), percent);
        EXPECT_DOUBLE_EQ(progress.secondsLeft(), left);
        EXPECT_TRUE(progress.line().endsWith(QStringLiteral(", waiting for pixel %1").arg(pixel)))
            << progress.line().toStdString();
        session.acknowledgePixel();
    };

    session.begin(record, estimatorFor(c.mode)(record));
    session.measure(record, frontEnd);
    *end = clock.now();
    for (Milestone& m : milestones) m.operator_ = waited - m.operator_;  // the operator's time after it
    session.finish();
    EXPECT_TRUE(engine->outcome().isCompleted()) << engine->outcome().text().toStdString();
    EXPECT_EQ(progress.percent(), 100);
    return milestones;
}

}  // namespace

// The cases the progress used to get wrong: several pixels swept forward and back, hands
// that connect each pixel, a slow instrument or link, Lifetime passes that outlast their interval
// or a duration that ends while the next pass waits, several tracked channels, holds with
// readings back to back.
TEST(RunProgress, TheTimeLeftIsWithinATenthFromTheFirstPixelOrPassOn) {
    const auto pixels = [](std::vector<long long> list) {
        return [list](SettingsRecord& r) { r.section("DEVICE").set("pixel_list", list); };
    };
    const Case cases[] = {
        {"Characterisation, three pixels forward and back", Mode::Characterisation,
         [&](SettingsRecord& r) {
             pixels({1, 2, 3})(r);
             r.section("JV").set("hysteresis", 1LL);
             r.section("JV").set("settle_time", 0.05);
         }},
        {"Characterisation switched by hand, auto-ranging", Mode::Characterisation,
         [&](SettingsRecord& r) {
             pixels({1, 2, 3, 4})(r);
             r.section("DEVICE").set("switching", 2LL);
             r.section("SYSTEM").set("i_range", 0LL);
             r.section("JV").set("inc_v", 0.02);
         },
         30.0},
        {"Characterisation on a slow instrument", Mode::Characterisation,
         [&](SettingsRecord& r) {
             pixels({1, 2, 3, 4})(r);
             r.section("JV").set("shutter", 1LL);
         },
         0.0, 0.03},
        {"Characterisation over a network link", Mode::Characterisation,
         [&](SettingsRecord& r) {
             pixels({1, 2, 3})(r);
             r.section("SYSTEM").set("address", QStringLiteral("127.0.0.1"));
             r.section("SYSTEM").set("i_range", 0LL);
         },
         0.0, 0.0, 0.07},
        {"Lifetime, an hour of passes every ten minutes", Mode::Lifetime,
         [&](SettingsRecord& r) {
             pixels({1, 2, 3})(r);
             r.section("JV").set("settle_time", 0.2);
         }},
        {"Lifetime, passes longer than their interval", Mode::Lifetime,
         [&](SettingsRecord& r) {
             pixels({1, 2, 3})(r);
             r.section("JV").set("hysteresis", 1LL);
             r.section("JV").set("settle_time", 0.3);
             r.section("LIFETIME").set("duration", 0.05);
             r.section("LIFETIME").set("interval", 0.5);
         }},
        {"Lifetime, the duration ends while a pass waits", Mode::Lifetime,
         [&](SettingsRecord& r) {
             r.section("LIFETIME").set("duration", 0.1);
             r.section("LIFETIME").set("interval", 2.5);
         }},
        {"Lifetime, passes back to back", Mode::Lifetime,
         [&](SettingsRecord& r) {
             pixels({1, 2})(r);
             r.section("JV").set("settle_time", 0.1);
             r.section("LIFETIME").set("duration", 0.02);
             r.section("LIFETIME").set("interval", 0.0);
         }},
        {"Max Power Point on the riser board", Mode::MaxPowerPoint,
         [](SettingsRecord& r) {
             r.section("MPPT").set("duration", 0.02);
             r.section("MPPT").set("interval", 2LL);
         }},
        {"Max Power Point, two channels swept forward and back", Mode::MaxPowerPoint,
         [](SettingsRecord& r) {
             testsupport::mpptManual(r, {"smu1", "smu2"});
             r.section("JV").set("hysteresis", 1LL);
             r.section("JV").set("inc_v", 0.05);
             r.section("JV").set("settle_time", 0.1);
             r.section("MPPT").set("duration", 0.02);
             r.section("MPPT").set("settle_time", 0.2);
         }},
        {"Stabilised Current, three pixels", Mode::Stabilised, pixels({1, 2, 3})},
        {"Stabilised Current over a network link", Mode::Stabilised,
         [&](SettingsRecord& r) {
             pixels({1, 2})(r);
             r.section("SYSTEM").set("address", QStringLiteral("127.0.0.1"));
             r.section("STABILISED").set("interval", 0.5);
         },
         0.0, 0.0, 0.07},
        {"Stabilised Current switched by hand, readings back to back", Mode::Stabilised,
         [&](SettingsRecord& r) {
             pixels({1, 2})(r);
             r.section("DEVICE").set("switching", 2LL);
             r.section("STABILISED").set("duration", 0.05);
             r.section("STABILISED").set("interval", 0.0);
         },
         20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double end = 0.0;
        const std::vector<Milestone> milestones = runAndWatch(c, &end);
        ASSERT_FALSE(milestones.empty());
        for (const Milestone& m : milestones) {
            // The run's own work from the milestone on; the operator's time is not foreseen.
            const double truth = end - m.at - m.operator_;
            EXPECT_NEAR(m.left, truth, std::max(0.1 * truth, 0.5)) << "at " << m.at - milestones.front().at;
        }
    }
}
