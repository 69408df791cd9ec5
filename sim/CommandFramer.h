// Cuts a byte stream into commands. The program sends each command as its bare text
// with no terminator, so the end of a command is found by these rules:
//  - a line feed or carriage return ends a command (handy for people typing by hand);
//  - bytes that arrived in one piece and form a whole command of the instrument's
//    language end at once (the program writes each command in one write);
//  - bytes gathered over several pieces end at once when they form a whole command whose
//    last word is not a number; when it is a number, or the text is not (yet) a command,
//    they wait for a short pause in the stream (the face's silence timer calls flush());
//  - two commands read in one piece with nothing between them (a set-command followed
//    1 ms later by the next command) are cut where a whole command is followed by the
//    first word of another.
#pragma once

#include <QByteArray>
#include <QList>

namespace sim {

class CommandFramer {
public:
    // Bytes beyond this without an end are taken as one (unknown) command.
    static constexpr int kMaxCommand = 4096;

    QList<QByteArray> feed(const QByteArray& chunk);
    // True while bytes wait for a pause to end them.
    bool hasPending() const { return !m_buffer.isEmpty(); }
    // The pause came: whatever waits is one command.
    QList<QByteArray> flush();

private:
    static QList<QByteArray> split(QByteArray text);
    QByteArray m_buffer;
};

}  // namespace sim
