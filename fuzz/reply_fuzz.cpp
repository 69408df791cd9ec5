// Any reply bytes through the reply formatters, the serial-number reader and the riser
// id reader: conversion failures are expected, crashes and out-of-bounds reads are not.
#include <QtGlobal>
#include <cstddef>
#include <cstdint>

#include "base/Clock.h"
#include "base/Errors.h"
#include "instrument/SmartboardV2.h"
#include "kestrune/Device.h"
#include "kestrune/ReplyPatterns.h"

namespace {

// Plays the instrument for one fuzz input: the bytes become its fixed reply, which the formatters
// read directly and Device reads through this connection. Writes are dropped, and a read without
// wait returns nothing.
class OneReply : public kestrune::Connection {
public:
    explicit OneReply(QString reply) : m_reply(std::move(reply)) {}
    QString read(bool wait) override { return wait ? m_reply : QString(); }
    void write(const QString&) override {}
    void close() override {}

private:
    QString m_reply;
};

// One clock serves every input, so it must be cleared after each one.
sunvexa::VirtualClock& fuzzClock() {
    static sunvexa::VirtualClock c;
    return c;
}

}  // namespace

static void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qInstallMessageHandler(dropMessage);  // the log lines would only slow the search
    sunvexa::setStackCapture(false);      // crashes are wanted here, not traces
    return 0;
}

// Only ValueError is caught. Any other exception leaves the function and counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The explicit length keeps NUL bytes inside the reply.
    const QString reply = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    // Each format has its own try, so a refusal by one does not keep the reply from the rest.
    for (const char* format : {"auto", "strip", "array", "matrix", "number", "none", "", "other"}) {
        try {
            const kestrune::Reply r = kestrune::formatReply(reply, QString::fromLatin1(format));
            (void)r.toDisplayText();
            (void)r.toVariant();
            (void)r.isEmpty();
        } catch (const sunvexa::ValueError&) {
        }
    }
    (void)kestrune::matchesMatrix(reply);
    (void)kestrune::matchesArray(reply);
    (void)kestrune::matchesNumber(reply);
    (void)kestrune::stripReply(reply);
    {
        kestrune::Device dev(std::make_unique<OneReply>(reply), &fuzzClock());
        try {
            (void)dev.serial();
        } catch (const sunvexa::ValueError&) {
        }
        // Kept apart from the serial number, whose refusal would otherwise skip the riser readers.
        try {
            (void)SmartboardV2::getRiserType(dev);
            (void)SmartboardV2::noDeviceHolder(SmartboardV2::getRiserConnected(dev));
        } catch (const sunvexa::ValueError&) {
        }
    }
    fuzzClock().clearSleeps();
    return 0;
}
