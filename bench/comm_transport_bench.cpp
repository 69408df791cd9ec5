// Query cost over the real transports, each against a peer on its own thread that
// answers at once: loopback TCP (the reply ends after 70 ms of silence; the figure of
// interest is the time from the last reply byte to the query's return) and a
// pseudo-terminal (serial framing: the reply ends at its line feed).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/Clock.h"
#include "kestrune/Device.h"
#include "kestrune/SerialConnection.h"
#include "kestrune/SocketConnection.h"

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
// The line feed is what completes the reply on the serial path. Sends use sizeof kReply - 1, which
// leaves the terminating NUL off the wire.
constexpr char kReply[] = "[0.5,-0.0012;]\n";

// Answers each received chunk with kReply and notes when the last byte went out.
class Answerer {
public:
    // The thread starts in the constructor body, when m_stop and m_lastSent are already
    // initialised. The descriptor is borrowed: the caller closes it.
    explicit Answerer(int fd, bool socket) : m_fd(fd), m_socket(socket) {
        m_thread = std::thread([this] { run(); });
    }
    // The join must come before the caller closes the descriptor, or the thread could still be
    // polling it.
    ~Answerer() {
        m_stop = true;
        m_thread.join();
    }
    // Rebuilds the time point from the raw tick count that run() stores, which relies on
    // steady_clock counting nanoseconds.
    SteadyTime lastSent() const { return SteadyTime(std::chrono::nanoseconds(m_lastSent.load())); }

private:
    void run() {
        char buf[256];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The 10 ms timeout bounds how long an idle thread takes to notice m_stop.
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = m_socket ? ::recv(m_fd, buf, sizeof buf, 0) : ::read(m_fd, buf, sizeof buf);
            // On a socket this means the client has closed, so the thread ends; on the
            // pseudo-terminal a failed read is retried until m_stop is set.
            if (n <= 0) {
                if (m_socket) return;
                continue;
            }
            const ssize_t w = m_socket ? ::send(m_fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL)
                                       : ::write(m_fd, kReply, sizeof kReply - 1);
            (void)w;
            // Stored after the send, possibly once the client already has the bytes; the 70 ms of
            // silence before the query returns leaves time for the store.
            m_lastSent = std::chrono::steady_clock::now().time_since_epoch().count();
        }
    }
    int m_fd;
    bool m_socket;
    std::atomic<bool> m_stop{false};
    std::atomic<long long> m_lastSent{0};
    std::thread m_thread;
};

void BM_TcpQuery(benchmark::State& state) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one and getsockname reads it back for the client.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);

    kestrune::Device dev(std::make_unique<kestrune::SocketConnection>("127.0.0.1", ntohs(addr.sin_port)),
                         &sunvexa::systemClock());
    // One thread can connect and then accept because the listen backlog completes the connection
    // first.
    const int peer = ::accept(listener, nullptr, nullptr);
    double worstAfterLast = 0, sumAfterLast = 0;
    {
        Answerer answerer(peer, true);
        for (auto _ : state) {
            benchmark::DoNotOptimize(dev[QStringLiteral("smu1")][QStringLiteral("measure")]());
            // This includes the 70 ms of silence: a result of 72 ms means 2 ms of added cost.
            const double after = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                           answerer.lastSent())
                                     .count();
            worstAfterLast = std::max(worstAfterLast, after);
            sumAfterLast += after;
        }
        // Closed while the answerer still runs; leaving the scope then joins its thread before the
        // peer descriptor is closed.
        dev.close();
    }
    ::close(peer);
    ::close(listener);
    state.counters["after_last_byte_ms_mean"] = sumAfterLast / static_cast<double>(state.iterations());
    state.counters["after_last_byte_ms_max"] = worstAfterLast;
}
BENCHMARK(BM_TcpQuery)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_PtyQuery(benchmark::State& state) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    // Raw mode turns off echo, which would return each reply to the master, where the answerer
    // would take it for another command.
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
    const QString path = QString::fromLocal8Bit(::ptsname(master));
    {
        // Declared before the device, so it is destroyed after it and still serves the line while
        // the device shuts down.
        Answerer answerer(master, false);
        kestrune::Device dev(std::make_unique<kestrune::SerialConnection>(path, 1.0, 1.0),
                             &sunvexa::systemClock());
        for (auto _ : state)
            benchmark::DoNotOptimize(dev[QStringLiteral("smu1")][QStringLiteral("measure")]());
    }
    ::close(master);
}
BENCHMARK(BM_PtyQuery)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the transports' socket notifiers want one
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
