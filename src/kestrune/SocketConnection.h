// Transport over TCP (port 8888 of an instrument on the network). A reply ends with
// 70 ms of silence.
#pragma once

#include <memory>

#include "kestrune/Connection.h"

class QTcpSocket;

namespace kestrune {

class SocketConnection : public Connection {
public:
    // Connects at once (bounded by kConnectTimeout); a refused or unreachable host throws
    // sunvexa::CommunicationError (network) naming host:port.
    SocketConnection(const QString& host, int port, double timeout = 0.07);
    ~SocketConnection() override;

    // With wait: waits up to kFirstByteTimeout for the first bytes, then (with or without
    // wait) reads 576-byte chunks until a receive sees `timeout` of silence.
    QString read(bool wait) override;
    void write(const QString& cmd) override;
    void close() override;

    const QString& host() const { return m_host; }
    int port() const { return m_port; }

    static constexpr double kFirstByteTimeout = 10.0;  // seconds
    static constexpr double kConnectTimeout = 5.0;     // seconds
    static constexpr int kChunk = 576;
    static constexpr int kMaxReply = 1 << 20;

private:
    [[noreturn]] void fail(const QString& what) const;
    // One receive of at most kChunk bytes within timeoutMs: the bytes, or empty on a
    // time-out. A closed or failed connection throws.
    QByteArray receive(int timeoutMs);

    QString m_host;
    int m_port;
    int m_timeoutMs;
    std::unique_ptr<QTcpSocket> m_socket;
};

}  // namespace kestrune
