// A minimal discovery responder for tests: listens on the loopback broadcast address and
// answers every datagram from its own loopback address, on its own thread.
#pragma once

#include <QString>
#include <atomic>
#include <thread>

namespace testing_support {

class UdpResponder {
public:
    // own: e.g. "127.0.0.2"; port: the discovery port to listen on; replies: answers per
    // datagram (2 answers twice).
    UdpResponder(const QString& own, int port, int replies = 1);
    ~UdpResponder();
    bool ok() const { return m_listen >= 0 && m_reply >= 0; }
    int datagrams() const { return m_count; }

private:
    void run();
    int m_listen = -1;
    int m_reply = -1;
    int m_replies;
    std::atomic<int> m_count{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A free UDP port on loopback (bound and released), for a test's discovery port.
int freeUdpPort();

}  // namespace testing_support
