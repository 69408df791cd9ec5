/*
 * Exchanges commands and replies over TCP with blocking calls, finding the end of a reply by
 * silence instead of a terminator. read() gathers the chunks that receive() delivers, and
 * receive() tells three cases apart: bytes, a quiet time-out (empty result) and a lost connection
 * (exception). A null m_socket means closed; read() and write() test it, and receive() relies on
 * that. The text is decoded once the whole reply is in.
 */
#include "kestrune/SocketConnection.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <cmath>

#include "base/Errors.h"

namespace kestrune {
namespace {

// Every byte counts, NUL included (the QByteArray overload stops at the first NUL);
// invalid sequences become replacement characters.
QString decodeUtf8(const QByteArray& bytes) { return QString::fromUtf8(bytes.constData(), bytes.size()); }

using Transport = sunvexa::CommunicationError::Transport;

// Rounds to whole milliseconds: the default 0.07 gives 70. Zero or less gives 0.
int toMs(double seconds) { return seconds <= 0 ? 0 : static_cast<int>(std::lround(seconds * 1000.0)); }

}  // namespace

SocketConnection::SocketConnection(const QString& host, int port, double timeout)
    : m_host(host), m_port(port), m_timeoutMs(toMs(timeout)) {
    m_socket = std::make_unique<QTcpSocket>();
    // This only starts the connection; the wait below blocks until it is made, fails or times out.
    m_socket->connectToHost(host, static_cast<quint16>(port));
    if (!m_socket->waitForConnected(toMs(kConnectTimeout))) {
        const QString reason = m_socket->errorString();
        m_socket->abort();
        m_socket.reset();
        // fail() uses the stored host and port, not the socket, so it still works after the reset.
        fail(QStringLiteral("Could not connect: ") + reason);
    }
}

SocketConnection::~SocketConnection() { close(); }

void SocketConnection::fail(const QString& what) const {
    throw sunvexa::CommunicationError(QStringLiteral("%1 (%2:%3)").arg(what, m_host).arg(m_port),
                                      Transport::Network);
}

void SocketConnection::write(const QString& cmd) {
    if (!m_socket) fail(QStringLiteral("Connection is closed"));
    const QByteArray bytes = cmd.toUtf8();
    if (m_socket->write(bytes) != bytes.size())
        fail(QStringLiteral("Send failed: ") + m_socket->errorString());
    QElapsedTimer timer;
    timer.start();
    // Sending is bounded by the same 10 s as the wait for a first byte, not by the much shorter
    // receive time-out.
    const int bound = toMs(kFirstByteTimeout);
    while (m_socket->bytesToWrite() > 0) {
        const qint64 left = bound - timer.elapsed();
        if (left <= 0) fail(QStringLiteral("Send timed out"));
        if (!m_socket->waitForBytesWritten(static_cast<int>(left)) &&
            m_socket->error() != QAbstractSocket::SocketTimeoutError)
            fail(QStringLiteral("Send failed: ") + m_socket->errorString());
    }
}

QByteArray SocketConnection::receive(int timeoutMs) {
    // Buffered bytes are handed out before the connection state is looked at, so what a peer sent
    // just before closing is not lost.
    if (m_socket->bytesAvailable() == 0) {
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            fail(QStringLiteral("Connection closed by the instrument"));
        if (!m_socket->waitForReadyRead(timeoutMs)) {
            // Silence counts as a plain time-out only while the socket is still connected.
            if (m_socket->error() == QAbstractSocket::SocketTimeoutError &&
                m_socket->state() == QAbstractSocket::ConnectedState)
                return QByteArray();
            if (m_socket->error() == QAbstractSocket::RemoteHostClosedError ||
                m_socket->state() != QAbstractSocket::ConnectedState)
                fail(QStringLiteral("Connection closed by the instrument"));
            fail(QStringLiteral("Receive failed: ") + m_socket->errorString());
        }
    }
    // The rest stays buffered and the next call returns it without waiting: 1400 buffered bytes
    // come out as 576, 576 and 248.
    return m_socket->read(kChunk);
}

QString SocketConnection::read(bool wait) {
    if (!m_socket) fail(QStringLiteral("Connection is closed"));
    QByteArray data;
    if (wait) {
        QElapsedTimer timer;
        timer.start();
        const int bound = toMs(kFirstByteTimeout);
        while (data.isEmpty()) {
            // Tested before each receive, so the wait can exceed the 10 s by up to one receive
            // time-out. An exception in this stage goes straight to the caller.
            if (timer.elapsed() >= bound) fail(QStringLiteral("No reply within 10 s"));
            data += receive(m_timeoutMs);
        }
    }
    // The reply ends after one receive time-out of silence. A peer that closes after
    // sending has ended its reply; one that closes having sent nothing is a failure.
    for (;;) {
        QByteArray chunk;
        try {
            chunk = receive(m_timeoutMs);
        } catch (const sunvexa::CommunicationError&) {
            if (data.isEmpty()) throw;
            break;
        }
        // Each receive opens a new window of silence, so a long reply is not cut off by its total
        // duration. Without wait, a first silent window gives empty text.
        if (chunk.isEmpty()) break;
        data += chunk;
        // Stands outside the try block, so this failure is not mistaken for a peer that closed
        // after its reply. Exactly 1 MiB is still accepted.
        if (data.size() > kMaxReply) fail(QStringLiteral("Reply longer than 1 MiB"));
    }
    // Decoding the joined bytes keeps a UTF-8 character intact when its bytes fell into two
    // chunks.
    return decodeUtf8(data);
}

void SocketConnection::close() {
    if (m_socket) {
        // abort() drops the connection at once and discards unsent bytes, so closing does not wait
        // for the peer.
        m_socket->abort();
        m_socket.reset();
    }
}

}  // namespace kestrune
