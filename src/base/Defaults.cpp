/*
 * Supplies the program's identity strings, addresses, USB ids and extra serial ports, reading the
 * environment again at each call, so a changed variable takes effect at the next call.
 */
#include "base/Defaults.h"

#include <QRegularExpression>
#include <QStringList>

namespace sunvexa::Defaults {

namespace {
// A variable set to the empty string counts as unset, so an override cannot blank a value.
QString fromEnv(const char* name, const QString& fallback) {
    const QByteArray value = qgetenv(name);
    return value.isEmpty() ? fallback : QString::fromUtf8(value);
}
}  // namespace

QString softwareName() { return ORGANISATION_NAME + QLatin1Char(' ') + APPLICATION_NAME; }

QString organisationDomain() {
    return fromEnv("SUNVEXA_ORGANISATION_DOMAIN", QStringLiteral("tavrin.example"));
}

QString remoteUpdateUrl() {
    return fromEnv("SUNVEXA_UPDATE_URL",
                   QStringLiteral("https://downloads.tavrin.example/sunvexa/version.txt"));
}

QString downloadPage() {
    return fromEnv("SUNVEXA_DOWNLOAD_PAGE", QStringLiteral("https://www.tavrin.example/sunvexa/downloads"));
}

QString manualUrl() {
    return fromEnv("SUNVEXA_MANUAL_URL", QStringLiteral("https://www.tavrin.example/sunvexa/manual"));
}

QVector<quint16> tavrinVids() { return {0x1FC9}; }
QVector<quint16> smuPids() { return {0x8250, 0x8251, 0x8252, 0x8253}; }
QVector<quint16> potentiostatPids() { return {0x8260, 0x8261}; }

QString broadcastAddress() { return fromEnv("SUNVEXA_BROADCAST_ADDRESS", QStringLiteral("255.255.255.255")); }

// Either separator splits and empty pieces are dropped: "/dev/pts/3:,/dev/pts/4" gives two paths,
// and an unset variable gives an empty list.
QStringList extraSerialPorts() {
    const QString value = fromEnv("SUNVEXA_SERIAL_PORTS", QString());
    return value.split(QRegularExpression(QStringLiteral("[:,]")), Qt::SkipEmptyParts);
}

}  // namespace sunvexa::Defaults
