/*
 * Exchanges commands and replies over a serial port with blocking calls, each bounded by its own
 * deadline. The constructor opens the port or throws; afterwards a null m_port means closed, and
 * transfers that need the port test it first. The waiting loops recompute the time left on each
 * pass, so bytes that trickle in do not extend a call. Failures go through fail(), which throws
 * and names the port.
 */
#include "kestrune/SerialConnection.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/Errors.h"
#include "kestrune/Logging.h"

#ifdef Q_OS_UNIX
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace kestrune {
namespace {

// Every byte counts, NUL included (the QByteArray overload stops at the first NUL);
// invalid sequences become replacement characters.
QString decodeUtf8(const QByteArray& bytes) { return QString::fromUtf8(bytes.constData(), bytes.size()); }

// Rounds to whole milliseconds, so 0.1 gives 100. Zero or a negative value gives 0, with which the
// loops give up at their first deadline test instead of waiting.
int toMs(double seconds) { return seconds <= 0 ? 0 : static_cast<int>(std::lround(seconds * 1000.0)); }

using Transport = sunvexa::CommunicationError::Transport;

}  // namespace

SerialConnection::SerialConnection(const QString& port, double timeout, double write_timeout)
    : m_portName(port), m_timeoutMs(toMs(timeout)), m_writeTimeoutMs(toMs(write_timeout)) {
    m_port = std::make_unique<QSerialPort>();
    m_port->setPortName(port);
    // QSerialPort keeps settings made before open() and applies them when the port opens.
    m_port->setBaudRate(QSerialPort::Baud9600);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite)) {
        // The reason is copied before reset() destroys the object that supplies it.
        const QString reason = m_port->errorString();
        m_port.reset();
        throw sunvexa::CommunicationError(QStringLiteral("could not open port %1: %2").arg(port, reason),
                                          Transport::Serial);
    }
}

SerialConnection::~SerialConnection() { close(); }

void SerialConnection::fail(const QString& what) const {
    // The two-argument arg() fills both places in one pass, so a percent sequence inside an error
    // text is not taken for a placeholder.
    throw sunvexa::CommunicationError(QStringLiteral("%1 on %2").arg(what, m_portName), Transport::Serial);
}

void SerialConnection::write(const QString& cmd) { writeBytes(cmd.toUtf8()); }

void SerialConnection::writeBytes(const QByteArray& bytes) {
    if (!m_port) fail(QStringLiteral("Attempting to use a port that is not open"));
    // One timer covers both stages of the drain. On a line really running at 9600 baud, 8N1 needs
    // ten bits a byte, so the default 0.1 s corresponds to about 96 bytes.
    QElapsedTimer timer;
    timer.start();
    if (m_port->write(bytes) != bytes.size()) fail(QStringLiteral("Write failed: ") + m_port->errorString());
    // Qt's own buffer first, then the driver's output queue.
    while (m_port->bytesToWrite() > 0) {
        const qint64 left = m_writeTimeoutMs - timer.elapsed();
        if (left <= 0) fail(QStringLiteral("Write timeout"));
        // A time-out here is not reported at once; the loop returns to the deadline test, which
        // decides.
        if (!m_port->waitForBytesWritten(static_cast<int>(left)) &&
            m_port->error() != QSerialPort::TimeoutError && m_port->error() != QSerialPort::NoError)
            fail(QStringLiteral("Write failed: ") + m_port->errorString());
    }
#ifdef Q_OS_UNIX
    // An empty Qt buffer only means that the driver has the bytes. The driver's queue is polled
    // until it is empty, or until the query fails, as on a device that does not support it; that
    // ends the drain without an error.
    for (;;) {
        int queued = 0;
        if (::ioctl(static_cast<int>(m_port->handle()), TIOCOUTQ, &queued) != 0 || queued <= 0) break;
        if (timer.elapsed() >= m_writeTimeoutMs) fail(QStringLiteral("Write timeout"));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
#endif
}

QString SerialConnection::read(bool wait) {
    // Comes before the port test, so a call without wait returns empty text even on a closed port.
    if (!wait) return QString();
    if (!m_port) fail(QStringLiteral("Attempting to use a port that is not open"));
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Testing for a complete line first means that one already buffered is returned without
        // waiting. Bytes after its line feed stay buffered for the next read.
        if (m_port->canReadLine()) return decodeUtf8(m_port->readLine(kMaxReply + 1));
        if (m_port->bytesAvailable() > kMaxReply) fail(QStringLiteral("Reply longer than 1 MiB"));
        const qint64 left = m_timeoutMs - timer.elapsed();
        if (left <= 0) break;
        if (!m_port->waitForReadyRead(static_cast<int>(left))) {
            const auto err = m_port->error();
            if (err != QSerialPort::TimeoutError && err != QSerialPort::NoError)
                fail(QStringLiteral("Read failed: ") + m_port->errorString());
            // A line may be complete in the buffer although the wait reported nothing new, so it
            // is looked for once more before giving up.
            if (m_port->canReadLine()) continue;
            break;
        }
    }
    // Time-out. Part of a reply is returned as it is (the reader judges it); silence is a
    // failure of the link, never an empty reply, which a caller would take for "no reading".
    const QByteArray partial = m_port->readAll();
    if (partial.isEmpty())
        fail(QStringLiteral("No reply within %1 s").arg(QString::number(m_timeoutMs / 1000.0)));
    // Qt's buffer was emptied above, so this part is not delivered twice; bytes that arrive later
    // go to the next read.
    return decodeUtf8(partial);
}

// Unlike read(), silence is no failure here: the result may be short or empty, and the bytes are
// not decoded.
QByteArray SerialConnection::readBytes(int maxBytes) {
    if (!m_port) fail(QStringLiteral("Attempting to use a port that is not open"));
    QElapsedTimer timer;
    timer.start();
    while (m_port->bytesAvailable() < maxBytes) {
        const qint64 left = m_timeoutMs - timer.elapsed();
        if (left <= 0) break;
        if (!m_port->waitForReadyRead(static_cast<int>(left))) {
            const auto err = m_port->error();
            if (err != QSerialPort::TimeoutError && err != QSerialPort::NoError)
                fail(QStringLiteral("Read failed: ") + m_port->errorString());
            break;
        }
    }
    // Takes at most maxBytes; any surplus remains buffered for a later read.
    return m_port->read(maxBytes);
}

// Resetting the pointer marks the connection closed, so a second call, such as the destructor's
// after an explicit close, does nothing.
void SerialConnection::close() {
    if (m_port) {
        m_port->close();
        m_port.reset();
    }
}

}  // namespace kestrune
