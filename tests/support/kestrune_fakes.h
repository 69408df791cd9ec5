// A scripted transport for exact-byte tests of the command channel: records every write,
// answers reads from a queue, and can fail on chosen exchanges.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>

#include "base/Errors.h"
#include "kestrune/Connection.h"
#include "kestrune/Reply.h"

namespace kestrune {
// Readable failure output for replies.
inline void PrintTo(const Reply& r, std::ostream* os) { *os << r.toDisplayText().toStdString(); }
}  // namespace kestrune

namespace testing_support {

struct FakeLog {
    QStringList writes;
    QStringList events;  // "write:<cmd>", "read:<wait>", "close"
    int closes = 0;
};

class FakeConnection : public kestrune::Connection {
public:
    explicit FakeConnection(std::shared_ptr<FakeLog> log) : m_log(std::move(log)) {}

    // Reply for the next awaited read; unawaited reads return "" as a serial port does.
    std::deque<QString> replies;
    // Computes a reply from the last written command, when set (used before `replies`).
    std::function<QString(const QString&)> responder;
    // Throws this failure on the write of a command containing failOn.
    QString failOn;
    sunvexa::CommunicationError::Transport failTransport = sunvexa::CommunicationError::Transport::Serial;

    QString read(bool wait) override {
        m_log->events << QStringLiteral("read:%1").arg(wait);
        if (!wait) return QString();
        if (responder) return responder(m_last);
        if (replies.empty()) return QString();
        QString r = replies.front();
        replies.pop_front();
        return r;
    }
    void write(const QString& cmd) override {
        m_last = cmd;
        m_log->writes << cmd;
        m_log->events << QStringLiteral("write:") + cmd;
        if (!failOn.isEmpty() && cmd.contains(failOn))
            throw sunvexa::CommunicationError(QStringLiteral("scripted failure"), failTransport);
    }
    void close() override {
        ++m_log->closes;
        m_log->events << QStringLiteral("close");
    }

private:
    std::shared_ptr<FakeLog> m_log;
    QString m_last;
};

}  // namespace testing_support
