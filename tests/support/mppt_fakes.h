// Records and transports for the Max Power Point tests.
#pragma once

#include "base/SettingsRecord.h"
#include "kestrune/Device.h"

namespace testsupport {

// A Max Power Point record: address "COM3", fixed range 1, osr 5, 0 V to 0.9 V by 0.3 V,
// no settle, 100 mW/cm², no hysteresis or shutter, Automated with pixel 3 (target
// "Pixel 3"), area 1 cm², not inverted; duration 0 h, interval 0 s, no tracking settle,
// window -10 V to 10 V, perturbation 50 mV, threshold 0.1 mW/cm²; saving off.
sunvexa::SettingsRecord mpptRecord();
// The record for "Manual" (system type 2) with the given channels as targets.
void mpptManual(sunvexa::SettingsRecord& record, const QStringList& channels);

// Wraps an opener: open number `failing` (counted from 1) fails with a CommunicationError,
// every other one succeeds, so a switch-off after the fault reaches the instrument.
kestrune::ConnectionOpener failingOnce(kestrune::ConnectionOpener inner, int failing);

}  // namespace testsupport
