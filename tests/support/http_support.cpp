/*
 * Provides the far end of an HTTP or HTTPS request within the test process. start() fixes the
 * protocol and takes a free port, url() reports both, and each accepted socket passes through
 * serve(), which collects the request and sends the configured reply. The server works through
 * signals, so the test must keep its event loop running while it waits.
 */
#include "support/http_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslSocket>

namespace sunvexa::test {

std::optional<TestCertificate> TestCertificate::make(const QString& folder, const QString& name) {
    const QString certFile = QDir(folder).filePath(name + QStringLiteral(".pem"));
    const QString keyFile = QDir(folder).filePath(name + QStringLiteral("-key.pem"));
    QProcess openssl;
    // The key is written without a passphrase so that it can be loaded below. The address is given
    // as a subjectAltName because url() names the host by IP, and a client checks that against the
    // certificate.
    openssl.start(
        QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), keyFile, QStringLiteral("-out"), certFile, QStringLiteral("-days"),
         QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
         QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!openssl.waitForStarted(10000)) return std::nullopt;
    if (!openssl.waitForFinished(20000)) {
        openssl.kill();  // our own child, ended by its handle
        openssl.waitForFinished(5000);
        return std::nullopt;
    }
    if (openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) return std::nullopt;

    QFile cert(certFile);
    QFile key(keyFile);
    if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) return std::nullopt;
    TestCertificate made;
    made.certificateFile = certFile;
    made.certificate = QSslCertificate(cert.readAll(), QSsl::Pem);
    made.key = QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem);
    // A file can open and still fail to parse, which yields a null object and not an error.
    if (made.certificate.isNull() || made.key.isNull()) return std::nullopt;
    return made;
}

LocalHttpServer::LocalHttpServer(QObject* parent) : QTcpServer(parent) {}

bool LocalHttpServer::start(const std::optional<TestCertificate>& tls) {
    // Stored before listening, because incomingConnection() and url() choose the protocol from it.
    m_tls = tls;
    return listen(QHostAddress::LocalHost, 0);
}

void LocalHttpServer::setResponse(int status, const QByteArray& body) {
    m_status = status;
    m_body = body;
}

// Call after start(): serverPort() is 0 while the server is not listening.
QUrl LocalHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(serverPort())
                    .arg(path));
}

void LocalHttpServer::incomingConnection(qintptr descriptor) {
    if (!m_tls) {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        serve(socket);
        return;
    }
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(descriptor);
    socket->setLocalCertificate(m_tls->certificate);
    socket->setPrivateKey(m_tls->key);
    // The server asks for no client certificate.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    // The handlers are connected before the handshake starts, so no decrypted data can arrive
    // unnoticed.
    serve(socket);
    socket->startServerEncryption();
}

void LocalHttpServer::serve(QTcpSocket* socket) {
    auto request = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, request] {
        request->append(socket->readAll());
        // A request may come in several pieces, so they are gathered until the blank line that
        // ends the headers. A request body is not waited for.
        if (!request->contains("\r\n\r\n") || request->isEmpty()) return;
        request->clear();
        // Counted before the silent check, so requests() also shows requests left unanswered.
        ++m_requests;
        if (m_silent) return;
        const QByteArray reason = m_status == 200 ? "OK" : m_status == 404 ? "Not Found" : "Status";
        QByteArray response =
            "HTTP/1.1 " + QByteArray::number(m_status) + ' ' + reason +
            "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(m_body.size()) +
            "\r\nConnection: close\r\n\r\n" + m_body;
        socket->write(response);
        // Qt sends the pending bytes before it closes the connection.
        socket->disconnectFromHost();
    });
}

quint16 closedLoopbackPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    // The port is read before close(), after which it would be 0.
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

}  // namespace sunvexa::test
