// Transport over a serial port (the instrument's USB virtual COM port, or any tty path):
// 9600 baud, 8N1, no flow control. Replies end with a line feed.
#pragma once

#include <QByteArray>
#include <memory>

#include "kestrune/Connection.h"

class QSerialPort;

namespace kestrune {

class SerialConnection : public Connection {
public:
    // Opens the port at once; failure throws sunvexa::CommunicationError (serial).
    explicit SerialConnection(const QString& port, double timeout = 0.1, double write_timeout = 0.1);
    ~SerialConnection() override;

    // With wait: one line (up to and including the line feed) or what arrived within the
    // read time-out; nothing at all within it throws CommunicationError ("No reply within
    // 1 s"). Without wait: empty text at once, nothing read.
    QString read(bool wait) override;
    // Writes the UTF-8 bytes and waits until the output buffer is empty; a write that
    // does not complete within the write time-out throws.
    void write(const QString& cmd) override;
    void close() override;

    // Reads up to maxBytes, ending early at the read time-out (the product-id probe).
    QByteArray readBytes(int maxBytes);
    QByteArray readUpTo(int maxBytes) override { return readBytes(maxBytes); }
    // Writes raw bytes with the same drain and time-out as write().
    void writeBytes(const QByteArray& bytes);

    const QString& port() const { return m_portName; }

    // The largest reply kept; a longer line without a line feed is a failure.
    static constexpr int kMaxReply = 1 << 20;

private:
    [[noreturn]] void fail(const QString& what) const;

    QString m_portName;
    int m_timeoutMs;
    int m_writeTimeoutMs;
    std::unique_ptr<QSerialPort> m_port;
};

}  // namespace kestrune
