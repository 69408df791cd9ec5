/*
 * Reads one instrument's riser id over a handle that lives only inside the try block; a
 * sunvexa::Error from opening or querying is logged and becomes 0.
 */
#include "instrument/FindDevices.h"

#include "base/Errors.h"
#include "instrument/SmartboardV2.h"
#include "kestrune/Logging.h"

namespace FindDevices {

int getSmartRiserID(const QString& address, const kestrune::InstrumentContext& context) {
    try {
        kestrune::Device dev = context.open(address, kestrune::portForAddress(address));
        return SmartboardV2::getRiserType(dev);
    } catch (const sunvexa::Error& e) {
        qCInfo(lcKestrune, "No riser id from %s: %s", qUtf8Printable(address), qUtf8Printable(e.message()));
        return 0;
    }
}

}  // namespace FindDevices
