/*
 * Builds each instrument operation as a list of words and hands it to the device handle, which
 * joins them with blanks and sends them. Settings pass through one helper that asks for no reply,
 * while queries use the handle's default options and have the formatted reply interpreted by
 * errorFlag or readingOf. Nothing is stored between calls and no argument is range-checked here,
 * so callers must pass values the instrument accepts.
 */
#include "instrument/SmuDriver.h"

#include "base/Errors.h"

namespace sunvexa::SmuDriver {

using kestrune::Arg;
using kestrune::Device;
using kestrune::Reply;

namespace {

// With response false the handle still calls the transport's read, though without waiting, and
// whatever comes back is dropped here.
void send(Device& dev, const std::vector<Arg>& words) {
    kestrune::InvokeOptions noReply;
    noReply.response = false;
    dev(words, noReply);
}

}  // namespace

void setRange(Device& dev, const QString& channel, int index) {
    send(dev, {channel, QStringLiteral("set"), QStringLiteral("range"), index});
}

void setOversampling(Device& dev, const QString& channel, int osr) {
    send(dev, {channel, QStringLiteral("set"), QStringLiteral("osr"), osr});
}

void setVoltage(Device& dev, const QString& channel, double volts) {
    send(dev, {channel, QStringLiteral("set"), QStringLiteral("voltage"), volts});
}

// The literal 0 takes Arg's integer form, whereas setVoltage(dev, channel, 0.0) would go through
// the double form.
void setVoltageZero(Device& dev, const QString& channel) {
    send(dev, {channel, QStringLiteral("set"), QStringLiteral("voltage"), 0});
}

void outputOn(Device& dev, const QString& channel) {
    send(dev, {channel, QStringLiteral("set"), QStringLiteral("enabled"), 1});
}

// The bool is deliberate in effect: it is formatted as a word, so replacing it with 0 would change
// the text that is sent.
void outputOff(Device& dev, const QString& channel) {
    send(dev, {channel, QStringLiteral("set"), QStringLiteral("enabled"), false});
}

void setShutter(Device& dev, bool open) {
    send(dev, {QStringLiteral("set"), QStringLiteral("shutter"), open ? 1 : 0});
}

std::optional<Reading> oneshot(Device& dev, const QString& channel, double volts) {
    return readingOf(dev({channel, QStringLiteral("oneshot"), volts}), channel + QStringLiteral(" oneshot"));
}

std::optional<Reading> measure(Device& dev, const QString& channel) {
    return readingOf(dev({channel, QStringLiteral("measure")}), channel + QStringLiteral(" measure"));
}

bool inCompliance(Device& dev, const QString& channel) {
    return errorFlag(dev({channel, QStringLiteral("get"), QStringLiteral("error")}));
}

bool errorFlag(const Reply& reply) {
    return reply.isText() && reply.text() == QStringLiteral("true") + QChar(0);
}

std::optional<Reading> readingOf(const Reply& reply, const QString& command) {
    // The size checks guard the indexing below. Further rows and columns are ignored, and a row
    // with a single column does not count as a reading.
    if (reply.isMatrix() && !reply.matrix().empty() && reply.matrix().front().size() >= 2)
        return Reading{reply.matrix().front()[0], reply.matrix().front()[1]};
    if (reply.isEmpty()) return std::nullopt;
    throw ValueError(QStringLiteral("The instrument answered \"%1\" with \"%2\", which is not a reading.")
                         .arg(command, reply.toDisplayText()));
}

}  // namespace sunvexa::SmuDriver
