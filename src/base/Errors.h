// Failure kinds of the program. Every failure captures the stack trace where it was
// raised, so a failure that ends a measurement can be logged and shown with it.
#pragma once

#include <QString>
#include <memory>
#include <stdexcept>
#include <string>

namespace sunvexa {

// What travels from a failed worker to the interface thread, and what logTraceback writes.
struct CapturedFailure {
    QString kind;     // class name of the failure, e.g. "CommunicationError"
    QString message;  // the failure's text
    QString trace;    // multi-line stack trace, innermost frame first
};

class Error : public std::runtime_error {
public:
    explicit Error(const QString& message);
    virtual QString kind() const { return QStringLiteral("Error"); }
    QString message() const { return m_message; }
    // The stack where the failure was raised. The frames are taken at construction (cheap);
    // their names are resolved only when the text is first asked for, so failures that are
    // caught and handled cost little.
    QString trace() const;
    CapturedFailure capture() const { return {kind(), m_message, trace()}; }

    struct Frames;  // the raw frames, resolved to text on demand

private:
    QString m_message;
    std::shared_ptr<Frames> m_frames;
};

// Transport failures of either kind (serial port or TCP): open, write time-out,
// read bound exceeded, refused, reset, closed by the peer.
// transport() tells a serial-port failure from a network (TCP/UDP) one: the riser-board
// functions swallow only serial-port failures. Without a transport given, a failure
// counts as a serial-port one (the in-process simulator stands in for a serial port).
class CommunicationError : public Error {
public:
    enum class Transport { Serial, Network };
    using Error::Error;
    CommunicationError(const QString& message, Transport transport)
        : Error(message), m_transport(transport) {}
    QString kind() const override { return QStringLiteral("CommunicationError"); }
    Transport transport() const { return m_transport; }
    bool isSerialPortError() const { return m_transport == Transport::Serial; }

private:
    Transport m_transport = Transport::Serial;
};

// The instrument is reached but the set-up is unusable ("No device holder detected.").
class ConnectionError : public Error {
public:
    using Error::Error;
    QString kind() const override { return QStringLiteral("ConnectionError"); }
};

// Rejected settings and failed conversions of replies or stored values.
class ValueError : public Error {
public:
    using Error::Error;
    QString kind() const override { return QStringLiteral("ValueError"); }
};

class FileError : public Error {
public:
    using Error::Error;
    QString kind() const override { return QStringLiteral("FileError"); }
};

// A file or folder that an operation needs does not exist (a profile to load or delete).
class FileNotFoundError : public FileError {
public:
    using FileError::FileError;
    QString kind() const override { return QStringLiteral("FileNotFoundError"); }
};

// The current stack as text, one frame a line.
QString currentStackTrace(int skipFrames = 0);
// Stack capture on (the default) or off for the whole process. The fuzz targets switch
// it off: they raise a refused-input failure for most inputs and look for crashes, not
// for traces, and walking the stack would dominate their run time.
void setStackCapture(bool enabled);

// Captures any exception: Error subclasses keep their trace; other std::exceptions
// get the trace of the catch site; anything else is "UnknownError".
CapturedFailure captureException(std::exception_ptr ex);

}  // namespace sunvexa
