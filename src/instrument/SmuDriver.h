// The source-measure unit's command set as typed operations on an open handle: each
// function is one command of a channel ("smu1", "smu2") or of the instrument, with the
// words and number forms the instrument expects. The waits that follow a command are
// the caller's (they depend on the procedure); queries return what the reply holds.
#pragma once

#include <QString>
#include <optional>

#include "kestrune/Device.h"
#include "kestrune/Reply.h"

namespace sunvexa::SmuDriver {

// One reading of a channel: the applied voltage (V) and the current (A), in the
// instrument's sign.
struct Reading {
    double voltage = 0.0;
    double current = 0.0;
};

// --- Settings (sent without awaiting a reply) ---
// "<ch> set range <index>" (1-5).
void setRange(kestrune::Device& dev, const QString& channel, int index);
// "<ch> set osr <osr>" (1-9).
void setOversampling(kestrune::Device& dev, const QString& channel, int osr);
// "<ch> set voltage <V>".
void setVoltage(kestrune::Device& dev, const QString& channel, double volts);
// "<ch> set voltage 0": the switch-off's zero, as a whole number.
void setVoltageZero(kestrune::Device& dev, const QString& channel);
// "<ch> set enabled 1" / "<ch> set enabled False".
void outputOn(kestrune::Device& dev, const QString& channel);
void outputOff(kestrune::Device& dev, const QString& channel);
// "set shutter 1" / "set shutter 0".
void setShutter(kestrune::Device& dev, bool open);

// --- Queries ---
// "<ch> oneshot <V>": applies V and reads; nothing when the reply holds no reading (out
// of range). Throws ValueError for a reply that is neither.
std::optional<Reading> oneshot(kestrune::Device& dev, const QString& channel, double volts);
// "<ch> measure": a reading at the present output; nothing as for oneshot.
std::optional<Reading> measure(kestrune::Device& dev, const QString& channel);
// "<ch> get error": whether the channel reports current compliance.
bool inCompliance(kestrune::Device& dev, const QString& channel);

// --- Reply forms ---
// True for "true" followed by exactly one NUL character.
bool errorFlag(const kestrune::Reply& reply);
// The first row of a reading reply; nothing for a reply without a reading (empty);
// ValueError naming `command` for any other reply.
std::optional<Reading> readingOf(const kestrune::Reply& reply, const QString& command);

}  // namespace sunvexa::SmuDriver
