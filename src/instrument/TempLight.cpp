/*
 * Runs one temperature and light measurement over a handle of its own: initialise the board, open
 * the shutter if asked, read temperatures, switch the light sensor on, read light, switch it off
 * and close the shutter. A stop request is remembered in the record and checked between steps, so
 * it ends the readings early while the steps that undo earlier ones still run. The readings taken
 * up to then are returned.
 */
#include "instrument/TempLight.h"

#include "base/Clock.h"
#include "base/Errors.h"
#include "base/TextForms.h"
#include "instrument/SmartboardV2.h"

namespace sunvexa {
namespace {

constexpr double kLuxLimit = 400000000.0;  // readings above count as 0 (sensor overflow)

kestrune::InvokeOptions noReply() {
    kestrune::InvokeOptions o;
    o.response = false;
    return o;
}

}  // namespace

TempLightRecord measureTempLight(const kestrune::InstrumentContext& context, const QString& address, int port,
                                 const TempLightOptions& options) {
    TempLightRecord record;
    // Latches the stop: once interrupted is set, the callback is no longer asked, so a request
    // that later clears cannot resume the readings.
    const auto stopped = [&] {
        record.interrupted = record.interrupted || (options.stopped && options.stopped());
        return record.interrupted;
    };
    kestrune::Device dev = context.open(address, port);
    Clock& clock = dev.clock();
    // The shutter's waits, cut short by a stop (one step: the clock records one wait).
    const auto pause = [&](double seconds) {
        if (options.stopped)
            clock.sleepUnless(seconds, options.stopped, seconds);
        else
            clock.sleep(seconds);
    };
    SmartboardV2::Initialise(dev);
    if (options.startTime) record.time = clock.now() - *options.startTime;
    // Remembers whether the open command is sent, so the close below runs only as its counterpart.
    // A stop seen here leaves the shutter untouched.
    const bool opened = options.shutter && !stopped();
    if (opened) {
        dev({QStringLiteral("set shutter 1")}, noReply());
        pause(1.0);
    }
    for (int i = 0; i < options.readings && !stopped(); ++i)
        record.temp << dev({QStringLiteral("smartio get temp")}).toVariant();
    if (!stopped()) dev({QStringLiteral("smartio muxdisable 0")});
    if (!stopped()) {
        SmartboardV2::LuxSensor(dev, true);
        if (!stopped()) dev({QStringLiteral("smartio initlux 0")});
        for (int i = 0; i < options.readings && !stopped(); ++i) {
            const kestrune::Reply reply = dev({QStringLiteral("smartio get lux 0")});
            // A text that still reads as a number ("1e+05") is taken as one.
            std::optional<double> value;
            if (reply.isNumber())
                value = reply.number();
            else if (reply.isText())
                value = text::parseDouble(reply.text());
            if (!value)
                throw ValueError(QStringLiteral("could not convert light reading to a number: '%1'")
                                     .arg(reply.toDisplayText()));
            const double lux = *value;
            // The limit itself is kept: 400000000 is stored as it is, 400000001 as 0.
            record.light << QVariant(lux > kLuxLimit ? 0.0 : lux);
        }
        // Sits outside the stop checks, so a stop during the light readings still switches the
        // sensor off.
        SmartboardV2::LuxSensor(dev, false);
    }
    if (opened) {
        dev({QStringLiteral("set shutter 0")}, noReply());
        pause(0.5);
    }
    return record;  // leaving the scope closes the handle
}

}  // namespace sunvexa
