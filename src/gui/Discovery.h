// The instrument search and riser identification as the main window calls them.
#pragma once

#include <QMap>
#include <QString>

namespace sunvexa {

// Board number of an instrument to its device address.
using DeviceMap = QMap<int, QString>;

// Every instrument found over USB and the network (board number to address).
DeviceMap discoverInstruments();
// The riser board id of the instrument at address; 0 when no riser answers.
int identifyRiser(const QString& address);

}  // namespace sunvexa
