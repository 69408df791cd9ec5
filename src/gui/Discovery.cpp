#include "gui/Discovery.h"

#include "devicefinder/TavrinDeviceFinder.h"
#include "util/FindDevices.h"

namespace sunvexa {

DeviceMap discoverInstruments() { return TavrinDeviceFinder::findSMUs(); }

int identifyRiser(const QString& address) { return FindDevices::getSmartRiserID(address); }

}  // namespace sunvexa
