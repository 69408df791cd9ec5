// The application object and the last-resort failure handler.
#pragma once

#include <QApplication>
#include <exception>

#include "base/Errors.h"

namespace sunvexa {

// A failure that escapes an event handler on the interface thread ends up in notify,
// which hands it to exceptHook; the event loop then goes on.
class SunvexaApplication : public QApplication {
    Q_OBJECT
public:
    SunvexaApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Reports a failure nobody caught: prints the traceback on standard error, writes it
// as one ERROR record through the root logger and, when there is an interface, shows
// ErrorDialog modally until the operator presses OK.
void exceptHook(std::exception_ptr failure);
void exceptHook(const CapturedFailure& failure);

// Installs the handler for failures that escape everything else (std::set_terminate):
// reported as by exceptHook, without the dialog off the interface thread, then the
// program ends.
void installExceptHook();

}  // namespace sunvexa
