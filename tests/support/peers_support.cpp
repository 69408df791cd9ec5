/*
 * Gives transport tests a real far end to talk to, over a pseudo-terminal or a loopback TCP
 * socket. Each peer's constructor opens its descriptors and then starts a thread that polls in
 * short turns, so the destructor's stop flag is noticed before the join. The terminal peer stores
 * what arrives under a mutex, lets a responder answer it and wakes waiting tests; the TCP peer
 * hands each accepted socket to its handler.
 */
#include "support/peers_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace testing_support {

PtyPeer::PtyPeer() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // On failure the path stays empty and no thread starts; the destructor copes with that
    // half-built state.
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) return;
    termios t{};
    // Raw mode turns off echo, line editing and newline translation, so binary replies cross the
    // terminal unchanged.
    if (::tcgetattr(m_master, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(m_master, TCSANOW, &t);
    }
    m_path = QString::fromLocal8Bit(::ptsname(m_master));
    // Opened before the port's owner, so its exclusive lock does not shut this one out.
    m_watch = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    m_thread = std::thread([this] { run(); });
}

PtyPeer::~PtyPeer() {
    m_stop = true;
    // Joined before the descriptors are closed, since run() still polls and reads the master until
    // it returns.
    if (m_thread.joinable()) m_thread.join();
    if (m_watch >= 0) ::close(m_watch);
    if (m_master >= 0) ::close(m_master);
}

void PtyPeer::run() {
    while (!m_stop) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
        char buf[4096];
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0) continue;
        QByteArray reply;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(buf, static_cast<int>(n));
            // m_received keeps the whole history for the tests, while the responder may cut
            // m_pending down. What it leaves is offered again with the next bytes, so a command
            // split over two reads can still be answered.
            m_pending.append(buf, static_cast<int>(n));
            // Called with m_mutex held: a responder that calls received() or waitReceived() on
            // this peer would deadlock.
            if (responder) reply = responder(m_pending);
        }
        // Waiters are woken before the reply is written, so waitReceived() returning true does not
        // mean the reply has been sent.
        m_arrived.notify_all();
        if (!reply.isEmpty()) send(reply);
    }
}

void PtyPeer::send(const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_master, p, static_cast<size_t>(left));
        if (n <= 0) return;
        p += n;
        left -= n;
    }
}

QByteArray PtyPeer::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

bool PtyPeer::waitReceived(int n) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::seconds(2), [&] { return m_received.size() >= n; });
}

bool PtyPeer::waitUnread(int n, int ms) const {
    // The terminal tells no one when its input queue changes: look at it every
    // millisecond until it holds what is waited for.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The check runs before the deadline is tested, so even ms = 0 looks once.
    do {
        int unread = -1;
        if (m_watch < 0 || ::ioctl(m_watch, FIONREAD, &unread) != 0) return false;
        // Zero needs its own case because unread >= 0 would hold at once. With n = 5, 3 unread
        // bytes keep it waiting and 7 end it.
        if (n == 0 ? unread == 0 : unread >= n) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

TcpPeer::TcpPeer(Handler handler) : m_handler(std::move(handler)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname() then reads back which one it chose.
    addr.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listen, 8);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { run(); });
}

TcpPeer::~TcpPeer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    ::close(m_listen);
}

void TcpPeer::run() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0) continue;
        // Runs on the accepting thread, so the next connection waits until the handler returns.
        // The destructor's join waits for it too, hence the stop flag passed in.
        m_handler(fd, m_stop);
        ::close(fd);
    }
}

QByteArray TcpPeer::receive(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return QByteArray();
    char buf[4096];
    // One read of at most 4096 bytes: a longer or split message takes several calls.
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? QByteArray(buf, static_cast<int>(n)) : QByteArray();
}

void TcpPeer::sendAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the test program.
        const ssize_t n = ::send(fd, p, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n <= 0) return;
        p += n;
        left -= n;
    }
}

}  // namespace testing_support
