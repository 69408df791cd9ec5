// A small HTTP(S) server on 127.0.0.1 for the update-check tests, served from the test's
// own event loop, and a test certificate made with the openssl command.
#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>
#include <optional>

namespace sunvexa::test {

// A self-signed certificate for 127.0.0.1 (and its key), written into `folder`.
struct TestCertificate {
    QString certificateFile;  // PEM; doubles as the authority file that trusts it
    QSslCertificate certificate;
    QSslKey key;

    // std::nullopt when the openssl command is missing or fails within 20 s.
    static std::optional<TestCertificate> make(const QString& folder,
                                               const QString& name = QStringLiteral("server"));
};

class LocalHttpServer : public QTcpServer {
    Q_OBJECT
public:
    explicit LocalHttpServer(QObject* parent = nullptr);

    // Listens on 127.0.0.1 at a free port; HTTPS when a certificate is given.
    bool start(const std::optional<TestCertificate>& tls = std::nullopt);

    // Every request is answered with this status and body (200 and empty at first).
    void setResponse(int status, const QByteArray& body);
    // Silent: connections are accepted and the request read, but nothing is answered.
    void setSilent(bool silent) { m_silent = silent; }

    QUrl url(const QString& path = QStringLiteral("/version.txt")) const;
    int requests() const { return m_requests; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void serve(QTcpSocket* socket);

    std::optional<TestCertificate> m_tls;
    int m_status = 200;
    QByteArray m_body;
    bool m_silent = false;
    int m_requests = 0;
};

// A loopback port on which nothing listens (bound, then released).
quint16 closedLoopbackPort();

}  // namespace sunvexa::test
