/*
 * Prepares a libmosquitto client before it connects: library initialisation, credentials and TLS
 * with peer verification, where an empty optional means success.
 */
#include "fleet/MqttSetup.h"

#include <mosquitto.h>

#include <mutex>

namespace sunvexa::fleet {

void initMosquittoLibrary() {
    static std::once_flag once;
    // Callers on several threads may arrive together; the others wait here until the first has
    // finished the initialisation.
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::optional<QString> setUpClient(mosquitto* client, const LabSettings& settings) {
    if (!settings.username.isEmpty()) {
        const QByteArray user = settings.username.toUtf8(), password = settings.password.toUtf8();
        // An empty password goes in as null, so the client sends the user name without a password.
        mosquitto_username_pw_set(client, user.constData(),
                                  password.isEmpty() ? nullptr : password.constData());
    }
    if (!settings.tls) return std::nullopt;
    const QByteArray ca = settings.caFile.toLocal8Bit();
    // Without a CA file the system's certificate directory is passed as the CA path instead.
    const int rc = ca.isEmpty()
                       ? mosquitto_tls_set(client, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                       : mosquitto_tls_set(client, ca.constData(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS)
        return QStringLiteral("The broker's certificate authority file '%1' cannot be read")
            .arg(settings.caFile);
    mosquitto_tls_opts_set(client, 1 /* verify the peer */, nullptr, nullptr);
    return std::nullopt;
}

}  // namespace sunvexa::fleet
