/*
 * Answers UDP broadcasts on the loopback network as a device with its own address would. One
 * socket receives what is sent to the broadcast address, and a second, bound to the responder's
 * own address, sends the replies, so the asker sees them come from there.
 */
#include "support/udp_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing_support {
namespace {

int boundSocket(const char* address, int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &a.sin_addr);
    // A failed bind gives the descriptor back and returns -1, the value the destructor tests for
    // before closing.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

UdpResponder::UdpResponder(const QString& own, int port, int replies) : m_replies(replies) {
    m_listen = boundSocket("127.255.255.255", port);
    m_reply = boundSocket(own.toLatin1().constData(), port);
    if (ok()) m_thread = std::thread([this] { run(); });
}

UdpResponder::~UdpResponder() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
    if (m_reply >= 0) ::close(m_reply);
}

void UdpResponder::run() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The 10 ms limit bounds how long the destructor waits in join().
        if (::poll(&p, 1, 10) <= 0) continue;
        char buf[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (::recvfrom(m_listen, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0) continue;
        ++m_count;
        // Replies go to the sender's address and port: with m_replies = 2 each datagram is
        // answered twice, with 0 it is only counted.
        for (int i = 0; i < m_replies; ++i)
            ::sendto(m_reply, "kest", 4, 0, reinterpret_cast<sockaddr*>(&from), len);
    }
}

int freeUdpPort() {
    const int fd = boundSocket("127.0.0.1", 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // The socket is closed by now, so the port is free for the caller to bind but not reserved.
    return ntohs(a.sin_port);
}

}  // namespace testing_support
