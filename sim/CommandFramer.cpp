#include "sim/CommandFramer.h"

#include <algorithm>

#include "sim/Instrument.h"

namespace sim {

namespace {

// Words a command can start with.
bool startsCommand(const QByteArray& text, int at) {
    static const char* const heads[] = {"smu1 ", "smu2 ", "smartio ", "set ", "serial", "product "};
    for (const char* head : heads)
        if (text.indexOf(head, at) == at) return true;
    return false;
}

// Length of a whole command at the front of text that the next command follows with no
// separator (two commands read in one piece), or 0.
int joinedCommandLength(const QByteArray& text) {
    for (int k = 1; k < text.size(); ++k) {
        if (text[k - 1] != ' ' && startsCommand(text, k) && isCompleteCommand(text.left(k))) return k;
    }
    return 0;
}

}  // namespace

QList<QByteArray> CommandFramer::feed(const QByteArray& chunk) {
    QList<QByteArray> commands;
    int carried = m_buffer.size();  // bytes from earlier pieces at the front of the buffer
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
        commands += split(m_buffer.left(end));
        m_buffer.remove(0, end + 1);
        carried = std::max(0, carried - (end + 1));
    }
    while (const int k = joinedCommandLength(m_buffer)) {
        commands << m_buffer.left(k).trimmed();
        m_buffer.remove(0, k);
        carried = std::max(0, carried - k);
    }
    const QByteArray rest = m_buffer.trimmed();
    if (rest.isEmpty()) {
        m_buffer.clear();
    } else if ((isCompleteCommand(rest) && (carried == 0 || !endsInNumber(rest))) ||
               m_buffer.size() > kMaxCommand) {
        commands << rest;
        m_buffer.clear();
    }
    return commands;
}

QList<QByteArray> CommandFramer::flush() {
    const QList<QByteArray> commands = split(m_buffer);
    m_buffer.clear();
    return commands;
}

QList<QByteArray> CommandFramer::split(QByteArray text) {
    QList<QByteArray> commands;
    while (const int k = joinedCommandLength(text)) {
        commands << text.left(k).trimmed();
        text.remove(0, k);
    }
    text = text.trimmed();
    if (!text.isEmpty()) commands << text;
    return commands;
}

}  // namespace sim
