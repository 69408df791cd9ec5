/*
 * Turns an address and a port into a Device handle, with port 0 standing for serial throughout.
 * The transport comes from the injected opener if there is one, else from openRealConnection, and
 * the handle then owns it.
 */
#include "base/Clock.h"
#include "base/Errors.h"
#include "kestrune/Device.h"
#include "kestrune/SerialConnection.h"
#include "kestrune/SocketConnection.h"

namespace kestrune {

namespace {

// A network reply ends after this much silence on the socket.
constexpr double kSocketSilence = 0.07;

}  // namespace

sunvexa::Clock& InstrumentContext::clockRef() const { return clock ? *clock : sunvexa::systemClock(); }

Device InstrumentContext::open(const QString& address, int port) const {
    std::unique_ptr<Connection> connection =
        opener ? opener(address, port) : openRealConnection(address, port);
    // An opener may signal failure by returning null; throwing here keeps a Device without a
    // transport from leaving open(). Port 0 names the address alone, any other port gives
    // "host:8888".
    if (!connection)
        throw sunvexa::CommunicationError(
            QStringLiteral("could not open %1")
                .arg(port == 0 ? address : address + QLatin1Char(':') + QString::number(port)),
            port == 0 ? sunvexa::CommunicationError::Transport::Serial
                      : sunvexa::CommunicationError::Transport::Network);
    return Device(std::move(connection), clock);
}

std::unique_ptr<Connection> openRealConnection(const QString& address, int port) {
    if (port != 0) return std::make_unique<SocketConnection>(address, port, kSocketSilence);
    return std::make_unique<SerialConnection>(address, 1.0, 1.0);
}

int portForAddress(const QString& address) {
    if (address.contains(QLatin1String("COM"), Qt::CaseInsensitive) || address.startsWith(QLatin1Char('/')))
        return 0;
    return 8888;
}

// Uses the same kSocketSilence the socket is built with, so estimate and transport change
// together.
double transportSeconds(const QString& address) {
    return portForAddress(address) != 0 ? kSocketSilence : 0.0;
}

}  // namespace kestrune
