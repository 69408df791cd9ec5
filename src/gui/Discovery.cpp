#include "gui/Discovery.h"

namespace sunvexa {

// Instrument discovery is not linked into this build yet: no instruments, no riser.
DeviceMap discoverInstruments() { return {}; }

int identifyRiser(const QString&) { return 0; }

}  // namespace sunvexa
