/*
 * Brings failures nobody caught to one reporter. notify catches what an event handler throws and
 * terminateHandler takes what ends the program; both call exceptHook, which writes to standard
 * error and the log before it considers a dialog. After notify the event loop carries on, after
 * terminateHandler the process aborts.
 */
#include "gui/Application.h"

#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "base/Defaults.h"
#include "base/LoggingFunctions.h"
#include "ui/TavrinDialogs.h"

namespace sunvexa {

SunvexaApplication::SunvexaApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool SunvexaApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        exceptHook(std::current_exception());
    }
    // Reached only after a failure: the event counts as not handled.
    return false;
}

void exceptHook(std::exception_ptr failure) { exceptHook(captureException(failure)); }

void exceptHook(const CapturedFailure& failure) {
    const QStringList lines = tracebackLines(failure);
    const QString text = lines.join(QString());
    // Written and flushed first, so the traceback is out even if logging or the dialog fails.
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);

    QString record = text;
    if (record.endsWith(QLatin1Char('\n'))) record.chop(1);
    qCCritical(rootLogger()).noquote() << record;

    // The dialog needs an interface: an application object and the interface thread.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return;
    }
    const QString logPath = currentLogFile().isEmpty() ? logFilePath() : currentLogFile();
    ErrorDialog dialog(Defaults::softwareName(), lines, logPath);
    dialog.exec();
}

namespace {
void terminateHandler() {
    static bool reporting = false;
    // If reporting itself ends in terminate, the second call skips straight to abort instead of
    // reporting again.
    if (!reporting) {
        reporting = true;
        if (std::exception_ptr failure = std::current_exception()) {
            exceptHook(failure);
        } else {
            exceptHook(CapturedFailure{QStringLiteral("Terminated"),
                                       QStringLiteral("the program was ended without a failure to report"),
                                       currentStackTrace(1)});
        }
    }
    std::abort();
}
}  // namespace

void installExceptHook() { std::set_terminate(terminateHandler); }

}  // namespace sunvexa
