// Discovery of source-measure units over USB serial ports and the local network. The
// result is the device map: board number (low 16 bits of the serial number) to address.
// Every handle opens through the finder context's instrument context, and the serial
// ports come from an injectable enumerator, so tests never touch the machine's ports.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <optional>

#include "kestrune/Device.h"

namespace TavrinDeviceFinder {

// One serial port as the system lists it; the address is what a handle opens
// (on Linux the device path, e.g. "/dev/ttyACM0").
struct SerialPortEntry {
    QString address;
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
};
using PortEnumerator = std::function<QVector<SerialPortEntry>()>;

// The system's serial ports followed by the extra paths of SUNVEXA_SERIAL_PORTS.
QVector<SerialPortEntry> systemSerialPorts();

// The product id a source-measure unit answers to "product id".
inline const QString SMU_PRODUCT_ID = QStringLiteral("Q-770");
// Board types (serial-number "year" field) of potentiostat boards, left out of the map.
inline bool isPotentiostat(int year) { return year == 67 || year == 75; }

struct FinderContext {
    // Opens the handles (serial port 0, TCP tcpPort) and the probe ports. With no
    // opener, the real transports: the probe then opens its port with 0.1 s time-outs.
    kestrune::InstrumentContext instruments;
    PortEnumerator ports;      // empty: systemSerialPorts()
    QString broadcastAddress;  // empty: Defaults::broadcastAddress()
    quint16 udpPort = 8889;
    quint16 tcpPort = 8888;
    double window = 0.1;  // seconds of quiet that end the network search
};

// The real parts: real transports, the system clock, the system's ports.
FinderContext defaultFinderContext();

// Ports whose USB vendor id is one of the maker's and product id in pids, in
// enumeration order.
QStringList searchTavrinUsbIds(const QVector<quint16>& pids,
                               const FinderContext& ctx = defaultFinderContext());

// address_list with every other listed port that answers the probe with product_id
// appended. Never throws: a port that fails is skipped.
QStringList searchVemoUsb(const QString& product_id, QStringList address_list,
                          const FinderContext& ctx = defaultFinderContext());

// IPv4 addresses that answered the "kest" broadcast, in order of arrival (repeats kept).
QStringList searchSmuNetwork(const FinderContext& ctx = defaultFinderContext());

// Steps: USB ids, probe, serial numbers over serial, network search, network queries.
// Devices that fail are left out; later entries win.
QMap<int, QString> findSMUs(const FinderContext& ctx = defaultFinderContext());

}  // namespace TavrinDeviceFinder
