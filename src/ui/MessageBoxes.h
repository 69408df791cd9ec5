// The two message boxes every measurement tab shows: the non-modal box of a failed run
// (replacing the previous one, its traceback logged) and the "Change Pixel" prompt.
#pragma once

#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <optional>

namespace sunvexa {

// Shows "An Error Has Occurred" with the failure's text (and its traceback as the detailed
// text, logged to `category`), non-modal; closes the box held in `previous` first and
// holds the new one there.
void showRunErrorBox(QWidget* parent, QPointer<QMessageBox>& previous, const QString& kind,
                     const QString& value, const std::optional<QString>& traceback,
                     const QLoggingCategory& category);

// The "Change Pixel" prompt of manual and external switching: information icon, OK only
// (Escape answers OK too). Its text is set when shown: "Connect to pixel N".
QMessageBox* makePixelSwitchDialog(QWidget* parent);

}  // namespace sunvexa
