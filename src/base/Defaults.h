// Settings supplied with the system: identity, the maker's web addresses and USB ids.
// The addresses and USB ids are placeholders for the maker's values; each address can
// be overridden by an environment variable (documented in the README) so that tests and
// demos never reach outside this machine.
#pragma once

#include <QString>
#include <QVector>

namespace sunvexa::Defaults {

inline const QString ORGANISATION_NAME = QStringLiteral("Tavrin");
inline const QString APPLICATION_NAME = QStringLiteral("Sunvexa");
inline const QString PROGRAM_VERSION = QStringLiteral(SUNVEXA_VERSION);
// "Tavrin Sunvexa": window titles, log file name, crash dialog.
QString softwareName();
// The organisation domain passed to the application object (SUNVEXA_ORGANISATION_DOMAIN).
QString organisationDomain();

// Web addresses (SUNVEXA_UPDATE_URL, SUNVEXA_DOWNLOAD_PAGE, SUNVEXA_MANUAL_URL).
QString remoteUpdateUrl();
QString downloadPage();
QString manualUrl();

// The maker's USB vendor ids and the product ids of source-measure units and
// potentiostat boards (placeholder values; the maker configures the real ones).
QVector<quint16> tavrinVids();
QVector<quint16> smuPids();
QVector<quint16> potentiostatPids();

// Broadcast address of the instrument search (SUNVEXA_BROADCAST_ADDRESS, default
// 255.255.255.255); tests and the demo set 127.255.255.255.
QString broadcastAddress();
// Extra serial port paths to probe (SUNVEXA_SERIAL_PORTS, separated by ':' or ',');
// pseudo-terminals are not listed by the system's port enumeration.
QStringList extraSerialPorts();

}  // namespace sunvexa::Defaults
