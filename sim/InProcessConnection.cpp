// The in-process face: a Connection that hands each command straight to the simulated
// instrument. Replies queue up like bytes in a serial port's input buffer; a read with
// wait takes one line, a read without wait returns nothing at once.
#include "base/Clock.h"
#include "base/Errors.h"
#include "sim/Instrument.h"

namespace sim {
namespace {

class InProcessConnection final : public kestrune::Connection {
public:
    static constexpr double kSerialBound = 1.0;  // seconds

    explicit InProcessConnection(std::shared_ptr<Instrument> instrument)
        : m_instrument(std::move(instrument)), m_id(m_instrument->openConnection()) {}

    QString read(bool wait) override {
        if (!wait) return QString();
        if (m_pending.isEmpty()) {
            if (m_closedByPeer) throw closedError();
            // Nothing within the bound: the reader gives up as the real transports do (a
            // silent instrument never yields an empty reply). Without a bound set, the serial
            // port's 1 s.
            const double set = m_instrument->config().reply_bound;
            const double bound = set > 0.0 ? set : kSerialBound;
            m_instrument->clock().sleep(bound);
            throw sunvexa::CommunicationError(QStringLiteral("No reply within %1 s").arg(bound));
        }
        const int end = m_pending.indexOf('\n');
        const int length = end < 0 ? m_pending.size() : end + 1;
        const QByteArray line = m_pending.left(length);
        m_pending.remove(0, length);
        // Explicit length: a NUL inside the reply ("true\0\n") must survive the decoding.
        return QString::fromUtf8(line.constData(), line.size());
    }

    void write(const QString& cmd) override {
        if (m_closed) throw sunvexa::CommunicationError(QStringLiteral("Connection already closed"));
        if (m_closedByPeer) throw closedError();
        const double bound = m_instrument->config().reply_bound;
        double delay = 0.0;
        if (auto reply = m_instrument->handle(cmd.toUtf8(), m_id, &delay)) {
            // A reply later than the bound comes after the reader has given up: the read
            // finds nothing.
            if (bound <= 0.0 || delay <= bound) {
                if (delay > 0.0) m_instrument->clock().sleep(delay);
                m_pending += *reply;
            }
        }
        if (m_instrument->shouldClose(m_id)) m_closedByPeer = true;
    }

    void close() override {
        m_closed = true;
        m_pending.clear();
    }

private:
    static sunvexa::CommunicationError closedError() {
        return sunvexa::CommunicationError(QStringLiteral("Connection closed by the simulated instrument"));
    }

    std::shared_ptr<Instrument> m_instrument;
    int m_id;
    QByteArray m_pending;
    bool m_closed = false;
    bool m_closedByPeer = false;
};

}  // namespace

kestrune::ConnectionOpener inProcessOpener(std::shared_ptr<Instrument> instrument) {
    return [instrument](const QString&, int) -> std::unique_ptr<kestrune::Connection> {
        return std::make_unique<InProcessConnection>(instrument);
    };
}

}  // namespace sim
