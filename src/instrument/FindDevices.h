// The riser board type of the instrument at an address, for the tabs' pixel controls.
#pragma once

#include <QString>

#include "kestrune/Device.h"

namespace FindDevices {

// Opens a handle (serial for a serial address, else TCP port 8888), reads the riser id
// and closes. An instrument that cannot be reached, or an unreadable reply, gives 0.
int getSmartRiserID(const QString& address, const kestrune::InstrumentContext& context = {});

}  // namespace FindDevices
