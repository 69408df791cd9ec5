/*
 * Carries bytes between the outside world and one shared Instrument over TCP, UDP discovery and a
 * pseudo-terminal. Incoming bytes go through a CommandFramer per stream, the commands it yields go
 * to Instrument::handle(), and a reply, if there is one, is written back on the same stream. A
 * single-shot timer flushes text the framer still holds once the line falls silent. All face
 * objects live on one thread owned by the server; start() and stop() post the opening and closing
 * there and block until it is done. A face that cannot open undoes the whole start.
 */
#include "sim/SimServer.h"

// The serial face needs POSIX pseudo-terminals; elsewhere the simulator offers its TCP
// and discovery faces only (a virtual serial pair is a driver of its own on Windows).
#ifndef _WIN32
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <cerrno>

#include "sim/CommandFramer.h"

namespace sim {

namespace {

// Rounds to the nearest millisecond: 0.0126 s gives 13.1, cut to 13. The floor of 1 keeps a tiny
// or zero silence from becoming a zero-interval timer, which would fire on the next pass of the
// event loop.
int silenceMs(double seconds) { return std::max(1, int(seconds * 1000.0 + 0.5)); }

#ifndef _WIN32

// The serial face: a pseudo-terminal master read through a notifier. The face keeps a
// descriptor of the terminal side open so the terminal survives clients coming and going.
class PtyFace {
public:
    // Must be constructed on the face thread, because the timer member belongs to the thread that
    // creates it. The parent is the context of the connections and the owner of the notifier, so
    // it has to outlive this object.
    PtyFace(std::shared_ptr<Instrument> instrument, double silence, QObject* parent)
        : m_instrument(std::move(instrument)), m_parent(parent) {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(silenceMs(silence));
        QObject::connect(&m_timer, &QTimer::timeout, parent, [this] { run(m_framer.flush()); });
    }

    ~PtyFace() { close(); }

    // Each failure leaves through fail(), which releases whatever was opened so far; the
    // descriptors start at -1 so that close() can tell what there is to release.
    bool open(const QString& link, QString* error) {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return fail(error, QStringLiteral("cannot create a pseudo-terminal"));
        const char* name = ::ptsname(m_master);
        if (!name) return fail(error, QStringLiteral("cannot name the pseudo-terminal"));
        m_path = QString::fromLocal8Bit(name);
        m_slave = ::open(name, O_RDWR | O_NOCTTY);
        if (m_slave < 0) return fail(error, QStringLiteral("cannot open %1").arg(m_path));
        // Raw mode matters for the protocol: with echo on, replies written to the master would
        // come back as input and be taken for commands, and line buffering would hold text until a
        // newline. The master is made non-blocking so that the read loop in readable() can end
        // when it has drained the input.
        termios t{};
        ::tcgetattr(m_slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_slave, TCSANOW, &t);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // The face keeps the terminal side open itself, so the terminal lives on while
        // clients come and go.

        // Publish the path; an existing symlink is replaced, anything else is left alone.
        const QFileInfo info(link);
        // The link test comes first because exists() follows links: a link left dangling by a
        // terminal that is gone counts as not existing, yet it would make symlink() fail.
        if (info.isSymLink()) {
            ::unlink(QFile::encodeName(link).constData());
        } else if (info.exists()) {
            return fail(error, QStringLiteral("%1 exists and is not a symlink").arg(link));
        }
        if (::symlink(name, QFile::encodeName(link).constData()) != 0)
            return fail(error, QStringLiteral("cannot create the symlink %1").arg(link));
        // Set only once the link has been made, so a failed open never removes a path this face
        // did not create.
        m_link = link;

        // One connection id serves the face for its whole life, whichever clients open and close
        // the terminal.
        m_connection = m_instrument->openConnection();
        m_notifier = new QSocketNotifier(m_master, QSocketNotifier::Read, m_parent);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_parent, [this] { readable(); });
        return true;
    }

    // Can be called repeatedly: everything is reset after release, so the destructor may follow a
    // failed open().
    void close() {
        delete m_notifier;
        m_notifier = nullptr;
        // The link is removed only while it still points at this terminal; if something else has
        // since replaced it, it stays.
        if (!m_link.isEmpty() && QFileInfo(m_link).symLinkTarget() == m_path)
            ::unlink(QFile::encodeName(m_link).constData());
        m_link.clear();
        if (m_slave >= 0) ::close(m_slave);
        if (m_master >= 0) ::close(m_master);
        m_slave = m_master = -1;
    }

    QString path() const { return m_path; }

private:
    bool fail(QString* error, const QString& why) {
        if (error) *error = why;
        close();
        return false;
    }

    // A command may be split across reads, as when 600 bytes arrive as 512 and 88; the framer
    // keeps the unfinished part between calls.
    void readable() {
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0) {
                run(m_framer.feed(QByteArray(buffer, int(n))));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;  // EAGAIN: drained
        }
        // start() restarts a running timer, so the interval counts from the latest bytes and not
        // from the first ones.
        if (m_framer.hasPending())
            m_timer.start();
        else
            m_timer.stop();
    }

    void run(const QList<QByteArray>& commands) {
        for (const QByteArray& command : commands) {
            const auto reply = m_instrument->handle(command, m_connection);
            if (!reply) continue;
            const char* p = reply->constData();
            qsizetype left = reply->size();
            // One write may take only part of a reply: if 12 of 20 bytes go out, the pointer moves
            // on by 12 and the remaining 8 are tried next.
            while (left > 0) {
                const ssize_t n = ::write(m_master, p, size_t(left));
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (n <= 0) break;
                p += n;
                left -= n;
            }
        }
    }

    std::shared_ptr<Instrument> m_instrument;
    CommandFramer m_framer;
    QTimer m_timer;
    QObject* m_parent;
    QSocketNotifier* m_notifier = nullptr;
    int m_master = -1;
    int m_slave = -1;
    int m_connection = 0;
    QString m_path;
    QString m_link;
};

#else

// No pseudo-terminals here: asking for the serial face says so and the server does not
// start, as for any face that cannot open.
class PtyFace {
public:
    // Same constructor, open() and path() as the POSIX class, so the server code needs no platform
    // checks.
    PtyFace(std::shared_ptr<Instrument>, double, QObject*) {}
    bool open(const QString&, QString* error) {
        if (error) *error = QStringLiteral("serial pseudo-terminals are not available on this platform");
        return false;
    }
    QString path() const { return QString(); }
};

#endif

}  // namespace

// Once the thread runs, open(), close(), accept() and datagrams() execute there. The blocking
// calls in start() and stop() order their writes to these fields before the caller's later reads,
// so no lock is used.
struct SimServer::Impl {
    std::shared_ptr<Instrument> instrument;
    ServerOptions options;
    QThread thread;
    // Needed apart from host because the call that creates host already needs a receiver on the
    // thread, and the call that deletes host must not delete its own receiver.
    QObject* executor = nullptr;  // lives on the thread; runs opening and closing
    QObject* host = nullptr;      // made on the thread; parent of every face object
    QTcpServer* tcp = nullptr;
    QUdpSocket* udpOwn = nullptr;
    QUdpSocket* udpBroadcast = nullptr;
    std::unique_ptr<PtyFace> pty;
    quint16 tcpPort = 0;
    quint16 udpPort = 0;
    QString ptyPath;
    bool running = false;

    // Runs on the face thread.
    bool open(QString* error) {
        host = new QObject;
        // A negative port turns a face off; port 0 lets the system choose, which is why the bound
        // port is read back after listening.
        if (options.tcpPort >= 0) {
            tcp = new QTcpServer(host);
            if (!tcp->listen(QHostAddress(options.address), quint16(options.tcpPort))) {
                *error = QStringLiteral("TCP %1:%2: %3")
                             .arg(options.address)
                             .arg(options.tcpPort)
                             .arg(tcp->errorString());
                return false;
            }
            tcpPort = tcp->serverPort();
            QObject::connect(tcp, &QTcpServer::newConnection, host, [this] { accept(); });
        }
        if (options.udpPort >= 0) {
            const auto mode = QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint;
            udpOwn = new QUdpSocket(host);
            if (!udpOwn->bind(QHostAddress(options.address), quint16(options.udpPort), mode)) {
                *error = QStringLiteral("UDP %1:%2: %3")
                             .arg(options.address)
                             .arg(options.udpPort)
                             .arg(udpOwn->errorString());
                return false;
            }
            udpPort = udpOwn->localPort();
            udpBroadcast = new QUdpSocket(host);
            // Binds to the port the first socket obtained, not the configured one, so both share a
            // number even when the system chose it. The sharing mode on both lets the two binds
            // coexist.
            if (!udpBroadcast->bind(QHostAddress(options.broadcastAddress), udpPort, mode)) {
                *error = QStringLiteral("UDP %1:%2: %3")
                             .arg(options.broadcastAddress)
                             .arg(udpPort)
                             .arg(udpBroadcast->errorString());
                return false;
            }
            for (QUdpSocket* s : {udpOwn, udpBroadcast})
                QObject::connect(s, &QUdpSocket::readyRead, host, [this, s] { datagrams(s); });
        }
        if (!options.ptyLink.isEmpty()) {
            pty = std::make_unique<PtyFace>(instrument, options.silence, host);
            if (!pty->open(options.ptyLink, error)) return false;
            ptyPath = pty->path();
        }
        return true;
    }

    void close() {
        // Goes before host: the face deletes its own notifier, which is also a child of host and
        // would otherwise be deleted twice.
        pty.reset();
        delete host;  // closes the servers, sockets and timers
        host = nullptr;
        tcp = nullptr;
        udpOwn = udpBroadcast = nullptr;
    }

    void accept() {
        while (QTcpSocket* socket = tcp->nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            const int id = instrument->openConnection();
            // Owned jointly by the two handlers below, so it lives until the socket and its
            // connections are gone. The timer is a child of the socket and goes with it.
            auto framer = std::make_shared<CommandFramer>();
            auto timer = new QTimer(socket);
            timer->setSingleShot(true);
            timer->setTimerType(Qt::PreciseTimer);
            timer->setInterval(silenceMs(options.silence));
            auto run = [this, socket, id](const QList<QByteArray>& commands) {
                for (const QByteArray& command : commands) {
                    // Checked before each command, since the link may drop while a batch is being
                    // carried out; the rest of the batch is then discarded.
                    if (socket->state() != QAbstractSocket::ConnectedState) return;
                    if (const auto reply = instrument->handle(command, id)) {
                        socket->write(*reply);
                        socket->flush();
                    }
                    // Asked after the reply is written, and disconnectFromHost() sends buffered
                    // bytes before closing. With close_after at 3 and five commands in one packet,
                    // the third is still answered and the last two are never handed over.
                    if (instrument->shouldClose(id)) {
                        socket->disconnectFromHost();
                        return;
                    }
                }
            };
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, framer, timer, run] {
                run(framer->feed(socket->readAll()));
                if (framer->hasPending())
                    timer->start();
                else
                    timer->stop();
            });
            QObject::connect(timer, &QTimer::timeout, socket, [framer, run] { run(framer->flush()); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void datagrams(QUdpSocket* socket) {
        while (socket->hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket->receiveDatagram(64);
            if (datagram.data() != "kest" || datagram.senderAddress().isNull()) continue;
            // Answers leave through udpOwn even when the query came in on the broadcast socket, so
            // the sender sees the configured address as their source.
            udpOwn->writeDatagram(QByteArrayLiteral("Q770"), datagram.senderAddress(),
                                  quint16(datagram.senderPort()));
        }
    }
};

SimServer::SimServer(std::shared_ptr<Instrument> instrument, ServerOptions options)
    : d(std::make_unique<Impl>()) {
    d->instrument = std::move(instrument);
    d->options = std::move(options);
    d->thread.setObjectName(QStringLiteral("sunvexa-sim faces"));
}

SimServer::~SimServer() { stop(); }

// Returns true at once when already running. It must not be called from the face thread, where the
// blocking call would wait for itself.
bool SimServer::start(QString* error) {
    if (d->running) return true;
    d->thread.start();
    d->executor = new QObject;
    d->executor->moveToThread(&d->thread);
    bool ok = false;
    QString why;
    // The lambda may capture locals by reference because this call returns only after it has run.
    // Cleaning up after a failure happens inside it too, as sockets and timers must be destroyed
    // on their own thread.
    QMetaObject::invokeMethod(
        d->executor,
        [this, &ok, &why] {
            ok = d->open(&why);
            if (!ok) d->close();
        },
        Qt::BlockingQueuedConnection);
    if (!ok) {
        d->thread.quit();
        d->thread.wait();
        delete d->executor;
        d->executor = nullptr;
        if (error) *error = why;
        return false;
    }
    d->running = true;
    return true;
}

// The faces close while the event loop still runs; only then does the thread end, after which the
// executor can be deleted from here. Without a successful start() it does nothing.
void SimServer::stop() {
    if (!d->running) return;
    QMetaObject::invokeMethod(
        d->executor, [this] { d->close(); }, Qt::BlockingQueuedConnection);
    d->thread.quit();
    d->thread.wait();
    delete d->executor;
    d->executor = nullptr;
    d->running = false;
}

quint16 SimServer::tcpPort() const { return d->tcpPort; }
quint16 SimServer::udpPort() const { return d->udpPort; }
QString SimServer::ptyPath() const { return d->ptyPath; }

// Reports the bound ports, so a configured port 0 shows as the number really in use. In the UDP
// line %3 stands twice and a single arg() fills both places.
QStringList SimServer::describe() const {
    QStringList lines;
    if (d->options.tcpPort >= 0)
        lines << QStringLiteral("TCP commands on %1:%2").arg(d->options.address).arg(d->tcpPort);
    if (d->options.udpPort >= 0)
        lines << QStringLiteral("UDP discovery on %1:%3 and %2:%3")
                     .arg(d->options.broadcastAddress, d->options.address)
                     .arg(d->udpPort);
    if (!d->options.ptyLink.isEmpty())
        lines << QStringLiteral("Serial pseudo-terminal %1 linked at %2").arg(d->ptyPath, d->options.ptyLink);
    return lines;
}

}  // namespace sim
