/*
 * Forwards the instrument search and the riser lookup to the instrument layer, keeping no state.
 */
#include "gui/Discovery.h"

#include "instrument/FindDevices.h"
#include "instrument/TavrinDeviceFinder.h"

namespace sunvexa {

DeviceMap discoverInstruments() { return TavrinDeviceFinder::findSMUs(); }

int identifyRiser(const QString& address) { return FindDevices::getSmartRiserID(address); }

}  // namespace sunvexa
