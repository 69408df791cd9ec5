/*
 * Takes stack traces for failures and turns a caught exception into a CapturedFailure. An Error
 * stores raw frames when built and trace() turns them into text later, while captureException()
 * makes a trace on the spot for exceptions of other types. One process-wide atomic flag switches
 * both ways of capturing.
 */
#include "base/Errors.h"

#include <atomic>
#include <boost/stacktrace.hpp>
#include <mutex>
#include <sstream>

namespace sunvexa {

// Copies of an Error share one Frames through the shared pointer, so the text is resolved once for
// all of them.
struct Error::Frames {
    explicit Frames(boost::stacktrace::stacktrace s) : stack(std::move(s)) {}
    boost::stacktrace::stacktrace stack;
    std::once_flag resolved;
    QString text;
};

namespace {
std::atomic<bool> g_captureStacks{true};
}  // namespace

void setStackCapture(bool enabled) { g_captureStacks.store(enabled); }

Error::Error(const QString& message)
    : std::runtime_error(message.toStdString()),
      m_message(message),
      m_frames(g_captureStacks.load()
                   ? std::make_shared<Frames>(boost::stacktrace::stacktrace(1, static_cast<std::size_t>(-1)))
                   : nullptr) {}

QString Error::trace() const {
    if (!m_frames) return QString();
    // Several threads may ask for the trace of the same failure; the others wait here until the
    // text is complete.
    std::call_once(m_frames->resolved, [this] {
        std::ostringstream out;
        out << m_frames->stack;
        m_frames->text = QString::fromStdString(out.str());
    });
    return m_frames->text;
}

QString currentStackTrace(int skipFrames) {
    if (!g_captureStacks.load()) return QString();
    std::ostringstream out;
    out << boost::stacktrace::stacktrace(static_cast<std::size_t>(skipFrames) + 1,
                                         static_cast<std::size_t>(-1));
    return QString::fromStdString(out.str());
}

// Error must be caught before its base std::exception, or its kind and stored trace would be lost.
// A null pointer throws nothing and reaches the last return, with an empty message.
CapturedFailure captureException(std::exception_ptr ex) {
    try {
        if (ex) std::rethrow_exception(ex);
    } catch (const Error& e) {
        return e.capture();
    } catch (const std::exception& e) {
        return {QStringLiteral("std::exception"), QString::fromUtf8(e.what()), currentStackTrace(1)};
    } catch (...) {
        return {QStringLiteral("UnknownError"), QStringLiteral("Unknown failure"), currentStackTrace(1)};
    }
    return {QStringLiteral("UnknownError"), QString(), currentStackTrace(1)};
}

}  // namespace sunvexa
