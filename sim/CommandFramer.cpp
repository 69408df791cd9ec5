#include "sim/CommandFramer.h"

#include "sim/Instrument.h"

namespace sim {

QList<QByteArray> CommandFramer::feed(const QByteArray& chunk) {
    QList<QByteArray> commands;
    bool carried = !m_buffer.isEmpty();
    m_buffer += chunk;
    for (;;) {
        int end = -1;
        for (int k = 0; k < m_buffer.size(); ++k) {
            if (m_buffer[k] == '\n' || m_buffer[k] == '\r') {
                end = k;
                break;
            }
        }
        if (end < 0) break;
        const QByteArray command = m_buffer.left(end).trimmed();
        if (!command.isEmpty()) commands << command;
        m_buffer.remove(0, end + 1);
        carried = false;  // what follows a terminator came in this chunk
    }
    const QByteArray rest = m_buffer.trimmed();
    if (rest.isEmpty()) {
        m_buffer.clear();
    } else if ((isCompleteCommand(rest) && (!carried || !endsInNumber(rest))) || m_buffer.size() > kMaxCommand) {
        commands << rest;
        m_buffer.clear();
    }
    return commands;
}

QList<QByteArray> CommandFramer::flush() {
    QList<QByteArray> commands;
    const QByteArray rest = m_buffer.trimmed();
    if (!rest.isEmpty()) commands << rest;
    m_buffer.clear();
    return commands;
}

}  // namespace sim
