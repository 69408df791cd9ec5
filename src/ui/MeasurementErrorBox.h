// The error box of the measurement tabs: a failure the engine did not handle, shown
// without blocking, with the traceback as its details and one ERROR record in the log.
#pragma once

#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <optional>

namespace sunvexa {

// Closes the box held in `current`, if any, and shows a new one in its place (titled "An
// Error Has Occurred", critical icon, the value as text). With a traceback the standard
// traceback text is logged on `log` and put in the details; without one the record is
// "kind: value" and there are no details.
void showMeasurementErrorBox(QWidget* parent, QPointer<QMessageBox>& current, const QLoggingCategory& log,
                             const QString& kind, const QString& value,
                             const std::optional<QString>& traceback = std::nullopt);

}  // namespace sunvexa
