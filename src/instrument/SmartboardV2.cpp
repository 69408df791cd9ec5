/*
 * Turns riser board operations into text commands on a handle the caller passes in. Settings go
 * through setPin or setDirection to setAndWait, which sends and then sleeps, and the guarded
 * wrapper around them turns a serial-port error into false. Queries wait for an answer, and
 * getRiserType reduces its different forms to one int. No pin state is remembered here, so a
 * caller that needs a known state has to set it, as Initialise does.
 */
#include "instrument/SmartboardV2.h"

#include <cmath>
#include <limits>

#include "base/Clock.h"
#include "base/Errors.h"
#include "base/TextForms.h"
#include "kestrune/Logging.h"

using kestrune::Device;
using kestrune::InvokeOptions;
using kestrune::Reply;

namespace SmartboardV2 {
namespace {

InvokeOptions noReply() {
    InvokeOptions o;
    o.response = false;
    return o;
}

// Sends one set-command and takes the board's 50 ms wait.
void setAndWait(Device& dev, const QString& cmd) {
    // Since no reply is awaited, true from a setting means that the command was sent, not that the
    // board confirmed it.
    dev({cmd}, noReply());
    dev.clock().sleep(PIN_WAIT);
}

void setPin(Device& dev, int pin, const QString& value) {
    setAndWait(dev, QStringLiteral("smartio set value pin %1 %2").arg(pin).arg(value));
}

void setDirection(Device& dev, int port, int direction) {
    setAndWait(dev, QStringLiteral("smartio set direction ppins %1 %2").arg(port).arg(direction));
}

QString pinValue(bool on) { return sunvexa::text::formatBool(on); }

// Runs a setting; a serial-port failure is logged and gives false, anything else goes on.
template <typename F>
bool guarded(const char* name, F&& f) {
    try {
        f();
        return true;
    } catch (const sunvexa::CommunicationError& e) {
        if (!e.isSerialPortError()) throw;
        qCWarning(lcKestrune, "%s: serial port error: %s", name, qUtf8Printable(e.message()));
        return false;
    }
}

int toRiserId(double value) {
    // Rules out NaN, infinities and values beyond int before the cast, which would be undefined
    // for them: 2.9 gives 2, 3e9 gives 0.
    if (!std::isfinite(value) || value >= static_cast<double>(std::numeric_limits<int>::max()) ||
        value <= static_cast<double>(std::numeric_limits<int>::min()))
        return 0;
    return static_cast<int>(value);  // truncates, as a whole-number reading does
}

// Looks at the first character alone: "12" gives 1, while "-1" and " 3" give 0.
int firstDigit(const QString& text) {
    if (text.isEmpty()) return 0;
    const QChar c = text.front();
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ? c.unicode() - '0' : 0;
}

// Works from the stored type, so a bool falls to the default case and is skipped instead of being
// read as pixel 1.
std::optional<int> wholeNumber(const QVariant& entry) {
    switch (static_cast<QMetaType::Type>(entry.type())) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::ULong: {
            bool ok = false;
            const int v = entry.toInt(&ok);
            if (ok) return v;
            return std::nullopt;
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = entry.toDouble();
            // Accepts 3.0 but not 2.5; the 1e9 limit keeps the cast within the range of int.
            if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 1e9) return static_cast<int>(d);
            return std::nullopt;
        }
        case QMetaType::QString:
        case QMetaType::QByteArray: {
            const auto v = sunvexa::text::parseInt(entry.toString());
            if (v && *v >= std::numeric_limits<int>::min() && *v <= std::numeric_limits<int>::max())
                return static_cast<int>(*v);
            return std::nullopt;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

bool Initialise(Device& dev) {
    return guarded("Initialise", [&] {
        setDirection(dev, 0, 0);
        setDirection(dev, 1, 0);
        QVariantList all;
        for (int p = 1; p <= 12; ++p) all << p;
        // The sub-steps swallow their own serial failures; the first one ends the set-up.
        if (!PixelMultiple(dev, all, false) || !ExternalBNC(dev, false) || !SwitchSMU(dev, 0))
            throw sunvexa::CommunicationError(QStringLiteral("riser board initialisation failed"));
    });
}

bool Pixel(Device& dev, int pixel, bool enable) {
    // The caller keeps pixel within 1 to 12. Pixel 5 switched on sends "smartio set value pin 4
    // True".
    return guarded("Pixel", [&] { setPin(dev, pixel - 1, pinValue(enable)); });
}

bool PixelMultiple(Device& dev, const QVariantList& pixels, bool enable) {
    return guarded("PixelMultiple", [&] {
        // Entries go out in list order, each with its own wait, and a duplicate is sent again. A
        // serial failure leaves the earlier pixels switched and the later ones untouched; an empty
        // list sends nothing and gives true.
        for (const QVariant& entry : pixels) {
            const auto pixel = wholeNumber(entry);
            if (!pixel) continue;
            setPin(dev, *pixel - 1, pinValue(enable));
        }
    });
}

bool ExternalBNC(Device& dev, bool enable) {
    return guarded("ExternalBNC", [&] { setPin(dev, PIN_EXTERNAL, pinValue(enable)); });
}

bool SwitchSMU(Device& dev, int smu_no) {
    return guarded("SwitchSMU", [&] { setPin(dev, PIN_SMU_SWITCH, QString::number(smu_no)); });
}

bool LuxSensor(Device& dev, bool enable) {
    return guarded("LuxSensor", [&] { setPin(dev, PIN_LUX_SENSOR, pinValue(!enable)); });
}

int getRiserType(Device& dev) {
    Reply reply;
    try {
        reply = dev({QStringLiteral("smartio get rbid")});
    } catch (const sunvexa::CommunicationError& e) {
        if (!e.isSerialPortError()) throw;
        qCWarning(lcKestrune, "getRiserType: serial port error: %s", qUtf8Printable(e.message()));
        return 0;
    }
    if (reply.isEmpty()) return 0;
    if (reply.isNumber()) return toRiserId(reply.number());
    if (reply.isVector()) return toRiserId(reply.vector().front());
    if (reply.isMatrix())
        return reply.matrix().front().empty() ? 0 : toRiserId(reply.matrix().front().front());
    if (reply.isText()) return firstDigit(reply.text());
    if (reply.isTextList()) {
        // The whole first entry is parsed here, unlike a single text: a list starting with "12"
        // gives 12, the text "12" gives 1.
        const auto v = sunvexa::text::parseInt(reply.textList().front());
        return (v && *v > std::numeric_limits<int>::min() && *v < std::numeric_limits<int>::max())
                   ? static_cast<int>(*v)
                   : 0;
    }
    return 0;
}

Reply getRiserConnected(Device& dev, const std::function<bool()>& stopped) {
    // Asked again before each further step, so a stop that arrives during a wait takes hold at the
    // next one. Without a function the check runs through.
    const auto halted = [&] { return stopped && stopped(); };
    try {
        setDirection(dev, 0, 1);
        if (!halted()) setDirection(dev, 1, 1);
        Reply reply;
        if (!halted()) reply = dev({QStringLiteral("smartio get value pin 15")});
        // Also reached after a stop, so that the ports return to direction 0, the state Initialise
        // sets.
        setDirection(dev, 0, 0);
        setDirection(dev, 1, 0);
        return reply;
    } catch (const sunvexa::CommunicationError& e) {
        if (!e.isSerialPortError()) throw;
        qCWarning(lcKestrune, "getRiserConnected: serial port error: %s", qUtf8Printable(e.message()));
        return Reply(Reply::Storage(0.0));
    }
}

// The 0.0 that getRiserConnected returns after a serial-port failure counts as no holder too; only
// the log tells the two cases apart.
bool noDeviceHolder(const Reply& reply) { return reply.isNumber() && reply.number() == 0.0; }

}  // namespace SmartboardV2
