/*
 * Fills a settings record section by section for one run, rewrites its DEVICE section in place for
 * a list of channels, and wraps a connection opener so that one chosen open throws instead of
 * connecting.
 */
#include "support/mppt_fakes.h"

#include <memory>

#include "base/Errors.h"

namespace testsupport {

sunvexa::SettingsRecord mpptRecord() {
    sunvexa::SettingsRecord r;
    auto& sys = r.section("SYSTEM");
    sys.set("address", QString("COM3"));
    sys.set("i_range", 1LL);
    sys.set("osr", 5LL);
    auto& dev = r.section("DEVICE");
    dev.set("system_type", 0LL);
    dev.set("pixel", 3LL);
    dev.set("channels", QStringList{"smu1"});
    dev.set("measurement_targets", QStringList{"Pixel 3"});
    dev.set("pixel_area", 1.0);
    dev.set("inverted", 0LL);
    auto& jv = r.section("JV");
    jv.set("start_v", 0.0);
    jv.set("end_v", 0.9);
    jv.set("inc_v", 0.3);
    jv.set("settle_time", 0.0);
    jv.set("illumination", 100.0);
    jv.set("hysteresis", 0LL);
    jv.set("shutter", 0LL);
    auto& mppt = r.section("MPPT");
    mppt.set("duration", 0.0);
    mppt.set("interval", 0LL);
    mppt.set("settle_time", 0.0);
    mppt.set("min_v", -10.0);
    mppt.set("max_v", 10.0);
    mppt.set("perturb_v", 50.0);
    mppt.set("threshold", 0.1);
    auto& save = r.section("SAVE");
    save.set("auto_save", 0LL);
    save.set("directory", QString("/tmp"));
    save.set("device", QString("Cell A"));
    return r;
}

void mpptManual(sunvexa::SettingsRecord& record, const QStringList& channels) {
    auto& dev = record.section("DEVICE");
    dev.set("system_type", 2LL);
    // NoValue replaces the pixel 3 set by mpptRecord(), so no pixel number is left beside targets
    // that are now the channel names themselves.
    dev.set("pixel", sunvexa::NoValue{});
    dev.set("channels", channels);
    dev.set("measurement_targets", channels);
}

kestrune::ConnectionOpener failingOnce(kestrune::ConnectionOpener inner, int failing) {
    // Copying a std::function copies its captures, so the count sits behind a shared pointer:
    // every copy of the opener advances the same one.
    auto count = std::make_shared<int>(0);
    return [inner, failing, count](const QString& a, int p) -> std::unique_ptr<kestrune::Connection> {
        // Counted before the comparison: with failing = 2 the first open passes, the second throws
        // and the third passes again.
        if (++*count == failing) throw sunvexa::CommunicationError("could not open " + a);
        return inner(a, p);
    };
}

}  // namespace testsupport
