// A first run as a new user makes it: the Characterisation panels as they come, against
// the pixels sunvexa-sim serves by default, gives the figures of a real cell.
#include <gtest/gtest.h>

#include "base/Clock.h"
#include "models/JVModel.h"
#include "sim/Instrument.h"
#include "storage/ProfileRestore.h"

using namespace sunvexa;

TEST(FirstRun, PanelDefaultsAgainstTheDemoPixelsGiveRealisticFigures) {
    VirtualClock clock;
    sim::SimConfig config;
    config.pixels = sim::demoPixelDesign();
    auto instrument = std::make_shared<sim::Instrument>(config, &clock);
    kestrune::InstrumentContext context{sim::inProcessOpener(instrument), &clock};
    models::JVModel model(context);

    SettingsRecord record = ProfileRestore::defaultCharacterisationRecord();
    record.section("SYSTEM").set("address", QStringLiteral("127.0.0.2"));
    const double start = record.section("JV").toDouble("start_v");
    const double end = record.section("JV").toDouble("end_v");
    const double area = record.section("DEVICE").toDouble("pixel_area");
    EXPECT_DOUBLE_EQ(area, config.pixels.area);

    std::vector<SweepRecord> figures;
    Callbacks callbacks;
    callbacks.sweep_end_callback = [&figures](const SweepRecord& sweep) { figures.push_back(sweep); };
    callbacks.message_callback = [](const QString&) {};
    model.measurement(record, callbacks);

    ASSERT_EQ(figures.size(), record.section("DEVICE").toIntList("pixel_list").size());
    for (const SweepRecord& sweep : figures) {
        SCOPED_TRACE(sweep.label.text().toStdString());
        ASSERT_TRUE(sweep.figures.has_value());
        const double pce = sweep.figures->pce;
        const double ff = sweep.figures->ff;
        const double voc = sweep.figures->voc;
        EXPECT_GT(pce, 5.0);
        EXPECT_LT(pce, 30.0);
        EXPECT_GT(ff, 40.0);
        EXPECT_LT(ff, 90.0);
        // The default sweep crosses the open-circuit voltage with room to spare.
        EXPECT_GT(voc, start);
        EXPECT_LT(voc, end - 0.03);
    }
}
