// Where and as whom a station publishes to the lab's broker, and the bands outside which
// its light and temperature raise an alarm. Publishing is off unless a broker is set: in
// the window's "Lab" settings (QSettings group "Lab"), on the command line with
// --broker URL or through SUNVEXA_BROKER (the password only through
// SUNVEXA_BROKER_PASSWORD, never as an argument). The password is never logged, never
// written to a run record and never part of describe(), and the window never stores it:
// its settings keep the path of a password file (the password on its first line, the file
// readable by its owner alone), read each time the settings are.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QSettings;

namespace sunvexa::fleet {

// A closed band [low, high]; either end may be open.
struct Band {
    std::optional<double> low, high;

    bool contains(double value) const { return (!low || value >= *low) && (!high || value <= *high); }
    bool isSet() const { return low || high; }
};

struct LabSettings {
    bool enabled = false;
    QString host = QStringLiteral("127.0.0.1");
    int port = 1883;
    bool tls = false;
    QString caFile;  // TLS: the authority the broker's certificate must be signed by
    QString username;
    QString password;      // in memory only
    QString passwordFile;  // the window's: a file holding the password, or empty
    QString station;       // empty: the host name
    Band light;            // lux
    Band temperature;      // °C

    // The station's name as published: the given one, else the host name; characters a
    // topic level cannot hold ('/', '+', '#') are replaced by '_'.
    QString stationName() const;
    // "mqtts://user@host:8883 as station 'bench-3'": never the password.
    QString describe() const;
};

// A topic level made safe: '/', '+', '#' and control characters become '_'; empty is "_".
QString topicLevel(const QString& text);

// Reads "mqtt://[user@]host[:port]" or "mqtts://..." (TLS; default port 8883, else 1883)
// onto `settings` and turns publishing on. Returns the error text for anything else,
// including a password in the URL.
std::optional<QString> applyBrokerUrl(const QString& url, LabSettings& settings);

// "MIN:MAX" onto `band` (either end may be left out: "800:", ":35"); the error text for
// anything else, or for a band that ends below its start.
std::optional<QString> parseBand(const QString& text, Band& band);

// The command line's settings: the URL of --broker (or else of SUNVEXA_BROKER), the
// password of SUNVEXA_BROKER_PASSWORD, the CA file of SUNVEXA_BROKER_CA_FILE, the station
// of SUNVEXA_STATION, the alarm bands of SUNVEXA_LIGHT_BAND (lx) and
// SUNVEXA_TEMPERATURE_BAND (°C). `brokerUrl` empty and no SUNVEXA_BROKER: publishing
// stays off.
std::optional<QString> settingsFromCommandLine(const QString& brokerUrl, LabSettings& settings);

// The password on the first line of the file at `path`; empty when there is none, the
// file cannot be read, or others than its owner may read it (then *why says so).
QString readPasswordFile(const QString& path, QString* why = nullptr);

// The window's settings, group "Lab": enabled, host, port, tls, ca_file, username,
// password_file, station, light_min, light_max, temperature_min, temperature_max; the
// password is read from the password file.
LabSettings loadLabSettings(QSettings& store);
void saveLabSettings(QSettings& store, const LabSettings& settings);

}  // namespace sunvexa::fleet
