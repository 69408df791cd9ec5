// The network and serial faces of the simulated instrument, run on their own thread:
//  - TCP: one connection per operation, as the program makes them; each command is
//    answered at once and replies are written without delay (the client ends a reply
//    after 70 ms of silence). A connection that reached the close_after fault is closed
//    after its last reply.
//  - UDP discovery responder: bound to the broadcast address and to its own address
//    (never to the wildcard address), it answers every "kest" datagram from its own
//    address, so the searching program learns that address.
//  - Serial pseudo-terminal in raw mode, published as a symlink. Replies end with "\n".
//    The whole terminal is one connection; close_after does not apply.
// Commands over TCP and serial carry no terminator; CommandFramer decides where they end.
#pragma once

#include <QString>
#include <memory>

#include "sim/Instrument.h"

namespace sim {

struct ServerOptions {
    QString address = QStringLiteral("127.0.0.1");  // own address: TCP and UDP replies
    int tcpPort = 8888;                             // 0: any free port; -1: no TCP face
    QString broadcastAddress = QStringLiteral("127.255.255.255");
    int udpPort = 8889;      // 0: any free port; -1: no discovery responder
    QString ptyLink;         // symlink path for the pseudo-terminal; empty: no serial face
    double silence = 0.003;  // pause (s) that ends a command still open to more bytes
};

class SimServer {
public:
    SimServer(std::shared_ptr<Instrument> instrument, ServerOptions options = {});
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Opens every configured face; on failure closes what was opened and says why.
    bool start(QString* error = nullptr);
    void stop();

    quint16 tcpPort() const;  // the bound port (useful with port 0)
    quint16 udpPort() const;
    QString ptyPath() const;  // the terminal's device path, e.g. /dev/pts/5
    // Text lines saying where the faces listen, for people.
    QStringList describe() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace sim
