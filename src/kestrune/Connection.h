// The transport under a Device: serial port, TCP socket, or (in tests) the simulated
// instrument in the same process.
#pragma once

#include <QByteArray>
#include <QString>

namespace kestrune {

class Connection {
public:
    virtual ~Connection() = default;
    // With wait, the reply text (may be empty after a time-out); without wait, whatever
    // the transport's rule returns (serial: empty at once; TCP: what arrives in 70 ms).
    virtual QString read(bool wait);
    // Sends the text as UTF-8, no terminator added.
    virtual void write(const QString& cmd);
    // Releases the transport; safe to call more than once.
    virtual void close();
    // Up to maxBytes of raw reply, ending early at the read time-out (the product-id
    // probe). The default takes them from one awaited read().
    virtual QByteArray readUpTo(int maxBytes);
};

}  // namespace kestrune
