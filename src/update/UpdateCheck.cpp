/*
 * Fetches one version file over HTTPS and turns each outcome into an UpdateResult. start() checks
 * the options, sends the request and arms the timer; the time and size limits go through
 * abortWith, which stores a reason and aborts the reply, so a request that was sent ends in
 * onFinished. A check that fails before sending goes through refuse instead. Both paths meet in
 * finish, which logs the result and emits it. runUpdateCheck wraps the same sequence in a local
 * event loop for callers that need to wait.
 */
#include "update/UpdateCheck.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "base/Defaults.h"

Q_LOGGING_CATEGORY(lcUpdate, "update")

namespace sunvexa::update {

UpdateCheckOptions UpdateCheckOptions::fromDefaults() {
    UpdateCheckOptions options;
    options.url = QUrl(Defaults::remoteUpdateUrl());
    options.caFile = qEnvironmentVariable("SUNVEXA_UPDATE_CA_FILE");
    return options;
}

UpdateCheck::UpdateCheck(UpdateCheckOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_network(new QNetworkAccessManager(this)) {
    // Registered so that the result can also travel through queued signal connections.
    qRegisterMetaType<UpdateResult>();
    m_timer.setSingleShot(true);
    // Dividing by 1000.0 keeps fractions: 10000 ms reads "10 s", 2500 ms reads "2.5 s".
    connect(&m_timer, &QTimer::timeout, this,
            [this] { abortWith(QStringLiteral("no answer within %1 s").arg(m_options.timeoutMs / 1000.0)); });
}

UpdateCheck::~UpdateCheck() {
    if (m_reply) {
        // Disconnected first because abort() emits finished, which would otherwise run onFinished
        // on an object being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void UpdateCheck::start() {
    if (isRunning()) return;
    // A reason left from an earlier check would make abortWith ignore the new one and onFinished
    // report the old one.
    m_abortReason.clear();

    // The answer decides what the operator is told to download: it comes over https only,
    // from a server whose certificate is verified.
    if (m_options.url.scheme() != QLatin1String("https"))
        return refuse(
            QStringLiteral("the update address must begin with https://: %1").arg(m_options.url.toString()));
    QNetworkRequest request(m_options.url);
    // With an https start address this policy follows redirects to https only, never down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (!m_options.caFile.isEmpty()) {
        if (!QFileInfo::exists(m_options.caFile))
            return refuse(
                QStringLiteral("the certificate authority file %1 does not exist").arg(m_options.caFile));
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(m_options.caFile, QSsl::Pem);
        if (authorities.isEmpty())
            return refuse(
                QStringLiteral("no certificate authority could be read from %1").arg(m_options.caFile));
        // Adds to the authorities of the default configuration rather than replacing them, and for
        // this request only.
        tls.addCaCertificates(authorities);
    }
    request.setSslConfiguration(tls);

    qCInfo(lcUpdate).noquote() << "Checking for updates at" << m_options.url.toString();
    m_reply = m_network->get(request);
    // Refuse an answer that announces or delivers more than the cap, without reading it all.
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        // The header may be absent, which leaves the length invalid; the running count in
        // downloadProgress then enforces the cap.
        if (length.isValid() && length.toLongLong() > m_options.maxBodyBytes)
            abortWith(QStringLiteral("the version file is larger than %1 bytes").arg(m_options.maxBodyBytes));
    });
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) {
        if (received > m_options.maxBodyBytes)
            abortWith(QStringLiteral("the version file is larger than %1 bytes").arg(m_options.maxBodyBytes));
    });
    connect(m_reply, &QNetworkReply::finished, this, &UpdateCheck::onFinished);
    m_timer.start(m_options.timeoutMs);
}

void UpdateCheck::refuse(const QString& reason) {
    // Answered from the event loop like every other outcome.
    m_refusing = true;
    // m_refusing keeps isRunning() true until this fires, so a second start is ignored and
    // runUpdateCheck enters its loop. It is cleared before finish so that a listener may start
    // again.
    QTimer::singleShot(0, this, [this, reason] {
        m_refusing = false;
        finish(UpdateResult::failed(reason));
    });
}

void UpdateCheck::abortWith(const QString& reason) {
    // The first reason wins; later limit signals for the same reply change nothing.
    if (!m_reply || !m_abortReason.isEmpty()) return;
    m_abortReason = reason;
    m_reply->abort();  // emits finished, handled by onFinished
}

void UpdateCheck::onFinished() {
    QNetworkReply* reply = m_reply;
    if (!reply) return;
    m_timer.stop();
    // Cleared before the result is emitted, so isRunning() is already false for listeners. The
    // reply is emitting at this point, hence deleteLater rather than delete.
    m_reply = nullptr;
    reply->deleteLater();

    // Tested before the reply's own error, because an aborted reply also carries one, and its
    // general text would hide the reason.
    if (!m_abortReason.isEmpty()) return finish(UpdateResult::failed(m_abortReason));
    if (reply->error() != QNetworkReply::NoError) return finish(UpdateResult::failed(reply->errorString()));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means the reply has no HTTP status attribute and is let through.
    if (status != 0 && (status < 200 || status > 299))
        return finish(UpdateResult::failed(QStringLiteral("HTTP status %1").arg(status)));
    // One byte beyond the cap is enough to tell too long from just fitting: with 65536, a body of
    // 65537 bytes is refused and one of 65536 is judged.
    const QByteArray body = reply->read(m_options.maxBodyBytes + 1);
    if (body.size() > m_options.maxBodyBytes)
        return finish(UpdateResult::failed(
            QStringLiteral("the version file is larger than %1 bytes").arg(m_options.maxBodyBytes)));
    finish(versioncheck::judgeVersionFile(body));
}

void UpdateCheck::finish(const UpdateResult& result) {
    switch (result.outcome) {
        case UpdateResult::Outcome::NewerVersion:
            qCInfo(lcUpdate).noquote() << "Version" << result.version << "is available";
            break;
        case UpdateResult::Outcome::UpToDate:
            qCInfo(lcUpdate).noquote() << "Software is up to date";
            break;
        case UpdateResult::Outcome::Failed:
            qCCritical(lcUpdate).noquote() << "Update check failed:" << result.reason;
            break;
    }
    emit finished(result);
}

UpdateResult runUpdateCheck(const UpdateCheckOptions& options) {
    UpdateCheck check(options);
    UpdateResult result;
    QEventLoop loop;
    QObject::connect(&check, &UpdateCheck::finished, &loop, [&](const UpdateResult& r) {
        result = r;
        loop.quit();
    });
    check.start();
    // A quit() before exec() would be lost and the loop would never end, so it is entered only
    // while a result is still due.
    if (check.isRunning()) loop.exec();
    return result;
}

}  // namespace sunvexa::update
