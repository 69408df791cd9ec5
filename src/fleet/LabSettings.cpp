/*
 * Turns a broker address, environment variables or a QSettings store into one LabSettings value,
 * and writes that value back to the store. The command line and the window take separate paths:
 * settingsFromCommandLine goes through applyBrokerUrl and parseBand and reports errors as text,
 * while loadLabSettings reads stored keys and falls back to defaults. The parsers check their
 * whole input before they touch the caller's object, so a refused text changes nothing in it. The
 * password comes from the environment or from a password file, and saving leaves it out.
 */
#include "fleet/LabSettings.h"

#include <QFile>
#include <QSettings>
#include <QSysInfo>
#include <QUrl>
#include <cmath>
#include <utility>

namespace sunvexa::fleet {

namespace {

// A missing or blank entry becomes an open end of the band; taken as 0 it would act as a real
// limit.
std::optional<double> number(const QVariant& value) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok || value.toString().trimmed().isEmpty()) return std::nullopt;
    return v;
}

// The inverse of number(): an open end is stored as an empty string, which number() reads back as
// no value.
QVariant orEmpty(const std::optional<double>& v) { return v ? QVariant(*v) : QVariant(QString()); }

}  // namespace

// Replaces one character by one, so "lab/3+" becomes "lab_3_" and cannot add a level or a wildcard
// to a topic.
QString topicLevel(const QString& text) {
    QString out;
    for (const QChar c : text)
        out += (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') ||
                c.category() == QChar::Other_Control)
                   ? QLatin1Char('_')
                   : c;
    return out.isEmpty() ? QStringLiteral("_") : out;
}

// A station of blanks only counts as not given. The name is worked out at each call, so it follows
// a later change of `station`.
QString LabSettings::stationName() const {
    const QString name = station.trimmed().isEmpty() ? QSysInfo::machineHostName() : station.trimmed();
    return topicLevel(name);
}

QString LabSettings::describe() const {
    QString text = tls ? QStringLiteral("mqtts://") : QStringLiteral("mqtt://");
    if (!username.isEmpty()) text += username + QLatin1Char('@');
    text += host + QLatin1Char(':') + QString::number(port);
    return text + QStringLiteral(" as station '%1'").arg(stationName());
}

std::optional<QString> applyBrokerUrl(const QString& text, LabSettings& settings) {
    // StrictMode makes QUrl refuse a malformed address instead of repairing it into one the user
    // did not write.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")) ||
        url.host().isEmpty() || (!url.path().isEmpty() && url.path() != QLatin1String("/")))
        return QStringLiteral(
            "The broker must be given as mqtt://[user@]host[:port] or mqtts://[user@]host[:port]");
    // The error text does not repeat the address, as that would show the password.
    if (!url.password().isEmpty())
        return QStringLiteral("The broker's password goes in SUNVEXA_BROKER_PASSWORD, not in the address");
    settings.enabled = true;
    settings.tls = scheme == QLatin1String("mqtts");
    settings.host = url.host();
    settings.port = url.port(settings.tls ? 8883 : 1883);
    settings.username = url.userName();
    return std::nullopt;
}

std::optional<QString> parseBand(const QString& text, Band& band) {
    const QStringList ends = text.split(QLatin1Char(':'));
    if (ends.size() != 2)
        return QStringLiteral("A band is MIN:MAX (either may be left out), not '%1'").arg(text);
    // Filled in first and copied to `band` only at the end, so an error on the second end does not
    // leave half a band behind.
    Band read;
    for (int i = 0; i < 2; ++i) {
        const QString end = ends[i].trimmed();
        // An end left out stays open: "800:" sets only the low end, and ":" alone gives a band
        // that is not set.
        if (end.isEmpty()) continue;
        bool ok = false;
        const double value = end.toDouble(&ok);
        if (!ok || !std::isfinite(value))
            return QStringLiteral("A band is MIN:MAX (either may be left out), not '%1'").arg(text);
        (i == 0 ? read.low : read.high) = value;
    }
    // Equal ends are allowed: "5:5" contains just 5.
    if (read.low && read.high && *read.low > *read.high)
        return QStringLiteral("The band '%1' ends below its start").arg(text);
    band = read;
    return std::nullopt;
}

// The argument wins over SUNVEXA_BROKER. With neither, it returns without an error and the other
// variables are not read.
std::optional<QString> settingsFromCommandLine(const QString& brokerUrl, LabSettings& settings) {
    const QString url = brokerUrl.isEmpty() ? qEnvironmentVariable("SUNVEXA_BROKER") : brokerUrl;
    if (url.isEmpty()) return std::nullopt;
    if (auto error = applyBrokerUrl(url, settings)) return error;
    settings.password = qEnvironmentVariable("SUNVEXA_BROKER_PASSWORD");
    // The CA file and the station are replaced only when their variables are set; the password
    // above is always replaced, by an empty one if need be.
    if (qEnvironmentVariableIsSet("SUNVEXA_BROKER_CA_FILE"))
        settings.caFile = qEnvironmentVariable("SUNVEXA_BROKER_CA_FILE");
    if (qEnvironmentVariableIsSet("SUNVEXA_STATION"))
        settings.station = qEnvironmentVariable("SUNVEXA_STATION");
    // The address has already been applied and publishing turned on here, so after a band error
    // the caller must not go on with `settings`.
    for (const auto& [name, band] : {std::pair{"SUNVEXA_LIGHT_BAND", &settings.light},
                                     std::pair{"SUNVEXA_TEMPERATURE_BAND", &settings.temperature}})
        if (qEnvironmentVariableIsSet(name))
            if (auto error = parseBand(qEnvironmentVariable(name), *band))
                return QStringLiteral("%1: %2").arg(QLatin1String(name), *error);
    return std::nullopt;
}

QString readPasswordFile(const QString& path, QString* why) {
    if (path.isEmpty()) return QString();
    QFile file(path);
    const auto others = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // Checked before the file is opened: mode 640 is refused, 600 passes.
    if (file.permissions() & others) {
        if (why) *why = QStringLiteral("The password file %1 may be read by others: chmod 600 it").arg(path);
        return QString();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        if (why) *why = QStringLiteral("The password file %1 cannot be read").arg(path);
        return QString();
    }
    // Only line ends are cut off, CR LF included; spaces at either end remain part of the
    // password.
    QString line = QString::fromUtf8(file.readLine());
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
    return line;
}

LabSettings loadLabSettings(QSettings& store) {
    LabSettings s;
    store.beginGroup(QStringLiteral("Lab"));
    s.enabled = store.value(QStringLiteral("enabled"), false).toBool();
    // The defaults of LabSettings stand in for a missing host or port.
    s.host = store.value(QStringLiteral("host"), s.host).toString();
    s.port = store.value(QStringLiteral("port"), s.port).toInt();
    s.tls = store.value(QStringLiteral("tls"), false).toBool();
    s.caFile = store.value(QStringLiteral("ca_file")).toString();
    s.username = store.value(QStringLiteral("username")).toString();
    s.passwordFile = store.value(QStringLiteral("password_file")).toString();
    // No `why` is passed, so a refused or unreadable file shows here only as an empty password.
    s.password = readPasswordFile(s.passwordFile);
    s.station = store.value(QStringLiteral("station")).toString();
    s.light = Band{number(store.value(QStringLiteral("light_min"))),
                   number(store.value(QStringLiteral("light_max")))};
    s.temperature = Band{number(store.value(QStringLiteral("temperature_min"))),
                         number(store.value(QStringLiteral("temperature_max")))};
    store.endGroup();
    return s;
}

void saveLabSettings(QSettings& store, const LabSettings& s) {
    store.beginGroup(QStringLiteral("Lab"));
    store.setValue(QStringLiteral("enabled"), s.enabled);
    store.setValue(QStringLiteral("host"), s.host);
    store.setValue(QStringLiteral("port"), s.port);
    store.setValue(QStringLiteral("tls"), s.tls);
    store.setValue(QStringLiteral("ca_file"), s.caFile);
    store.setValue(QStringLiteral("username"), s.username);
    store.setValue(QStringLiteral("password_file"), s.passwordFile);
    store.remove(QStringLiteral("password"));  // never kept in the settings
    store.setValue(QStringLiteral("station"), s.station);
    // Open ends are written too, so that a limit the user has cleared replaces the one stored
    // before.
    store.setValue(QStringLiteral("light_min"), orEmpty(s.light.low));
    store.setValue(QStringLiteral("light_max"), orEmpty(s.light.high));
    store.setValue(QStringLiteral("temperature_min"), orEmpty(s.temperature.low));
    store.setValue(QStringLiteral("temperature_max"), orEmpty(s.temperature.high));
    store.endGroup();
}

}  // namespace sunvexa::fleet
