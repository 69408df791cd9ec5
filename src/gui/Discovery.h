// The instrument search and riser identification as the main window calls them.
#pragma once

#include "gui/MeasurementTab.h"

namespace sunvexa {

// Every instrument found over USB and the network (board number to address).
DeviceMap discoverInstruments();
// The riser board id of the instrument at address; 0 when no riser answers.
int identifyRiser(const QString& address);

}  // namespace sunvexa
