// The update check: one HTTPS GET of the version file, asynchronous, bounded in time
// and size, with the certificate checks left on. Used by the main window and by
// sunvexa-cli alike.
#pragma once

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "base/VersionCheck.h"

Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

class QNetworkAccessManager;

namespace sunvexa::update {

using versioncheck::UpdateResult;

struct UpdateCheckOptions {
    QUrl url;
    int timeoutMs = 10000;            // the whole request, from sending to the last byte
    qint64 maxBodyBytes = 64 * 1024;  // a longer answer is refused
    QString caFile;                   // one more certificate authority (PEM) besides the system's

    // The version file's address (SUNVEXA_UPDATE_URL) and SUNVEXA_UPDATE_CA_FILE.
    static UpdateCheckOptions fromDefaults();
};

class UpdateCheck : public QObject {
    Q_OBJECT
public:
    explicit UpdateCheck(UpdateCheckOptions options = UpdateCheckOptions::fromDefaults(),
                         QObject* parent = nullptr);
    ~UpdateCheck() override;

    // Sends the request and returns at once; `finished` follows from the event loop,
    // exactly once. A second start while one runs is ignored.
    void start();
    bool isRunning() const { return m_reply != nullptr || m_refusing; }

signals:
    void finished(const sunvexa::versioncheck::UpdateResult& result);

private:
    void onFinished();
    void abortWith(const QString& reason);
    void finish(const UpdateResult& result);
    // Fails the check before any request, answered from the event loop.
    void refuse(const QString& reason);

    UpdateCheckOptions m_options;
    QNetworkAccessManager* m_network;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timer;
    QString m_abortReason;
    bool m_refusing = false;  // a refusal is on its way from the event loop
};

// Runs one check to its end in a local event loop (the command line).
UpdateResult runUpdateCheck(const UpdateCheckOptions& options = UpdateCheckOptions::fromDefaults());

}  // namespace sunvexa::update

Q_DECLARE_METATYPE(sunvexa::versioncheck::UpdateResult)
