// Byte-level peers for transport tests: the far end of a pseudo-terminal, and a one-shot
// TCP server on 127.0.0.1. Each runs on its own thread and stops itself when destroyed.
#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace testing_support {

class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    QString path() const { return m_path; }
    void send(const QByteArray& bytes);
    QByteArray received() const;
    // Waits (up to 2 s) until at least n bytes were received from the port.
    bool waitReceived(int n) const;
    // Waits (up to ms) until the port holds at least n bytes sent to it and not yet read
    // by its owner, or until it holds none (n = 0): the moment data reached the port, or
    // the moment the port's owner took it.
    bool waitUnread(int n, int ms = 2000) const;
    // Answers every complete command: called with all bytes received so far, returns the
    // reply to send (empty: none) and how many bytes it consumed.
    std::function<QByteArray(QByteArray& pending)> responder;

private:
    void run();
    int m_master = -1;
    int m_watch = -1;  // the port's own side, opened only to count its unread bytes
    QString m_path;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    QByteArray m_received;
    QByteArray m_pending;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Accepts connections on 127.0.0.1 (a free port) and runs the handler on each accepted
// socket in turn; the handler gets the socket descriptor and the stop flag.
class TcpPeer {
public:
    using Handler = std::function<void(int fd, const std::atomic<bool>& stop)>;
    explicit TcpPeer(Handler handler);
    ~TcpPeer();
    int port() const { return m_port; }

    // Helpers for handlers: receive whatever arrives within ms (empty on time-out or close).
    static QByteArray receive(int fd, int ms);
    static void sendAll(int fd, const QByteArray& bytes);

private:
    void run();
    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace testing_support
