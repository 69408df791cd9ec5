// The light and temperature reading that every engine takes through the riser board.
// One procedure with the engines' differences as options:
//   JV and stabilised: shutter = true, readings = 10, no startTime  -> lists of ten
//   lifetime and MPPT: shutter = false, readings = 1, startTime set -> one of each + time
#pragma once

#include <QString>
#include <QVariant>
#include <QVector>
#include <functional>
#include <optional>

#include "base/RunRecords.h"
#include "kestrune/Device.h"

namespace sunvexa {

struct TempLightOptions {
    bool shutter = true;  // "set shutter 1" + 1 s before, "set shutter 0" + 0.5 s after
    int readings = 10;    // temperature and light readings each
    // When set (seconds on the context's clock, Clock::now()), the record's time is
    // now() - startTime, taken right after the board is initialised.
    std::optional<double> startTime;
    // Looked at before every reading and during the shutter's wait: once it holds, the
    // readings end there (the shutter is still closed), so a stop lands within one
    // exchange. None: every reading is taken.
    std::function<bool()> stopped;
};

// Opens a handle on address:port through the context, runs the procedure and closes the
// handle. Failures are not caught: a CommunicationError (serial or network) or a
// ValueError (a light reading that is not a number) goes to the caller, which reports it
// as its engine requires.
TempLightRecord measureTempLight(const kestrune::InstrumentContext& context, const QString& address, int port,
                                 const TempLightOptions& options = {});

}  // namespace sunvexa
