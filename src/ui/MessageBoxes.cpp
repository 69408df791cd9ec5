/*
 * Builds the message boxes of the measurement tabs: a self-deleting one for failures and a lasting
 * one for pixel prompts.
 */
#include "ui/MessageBoxes.h"

#include <QIcon>

#include "base/Errors.h"
#include "base/LoggingFunctions.h"

namespace sunvexa {

void showRunErrorBox(QWidget* parent, QPointer<QMessageBox>& previous, const QString& kind,
                     const QString& value, const std::optional<QString>& traceback,
                     const QLoggingCategory& category) {
    // The QPointer turns null once a dismissed box is destroyed, so the old pointer is never used
    // after deletion.
    if (previous) {
        previous->close();
        previous->deleteLater();
    }
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("An Error Has Occurred"));
    box->setWindowIcon(QIcon(QStringLiteral(":/tavrin-icon")));
    box->setIcon(QMessageBox::Critical);
    box->setText(value);
    if (traceback) {
        const CapturedFailure failure{kind, value, *traceback};
        logTraceback(category, failure);
        box->setDetailedText(tracebackLines(failure).join(QString()));
    } else {
        qCCritical(category).noquote() << kind + QStringLiteral(": ") + value;
    }
    box->setModal(false);
    box->show();
    previous = box;
}

// Returned hidden and without text. Unlike the error box it has no WA_DeleteOnClose, so closing
// only hides it and the same dialog can be shown again; a non-null parent deletes it.
QMessageBox* makePixelSwitchDialog(QWidget* parent) {
    auto* dialog = new QMessageBox(parent);
    dialog->setIcon(QMessageBox::Information);
    dialog->setWindowTitle(QStringLiteral("Change Pixel"));
    dialog->setWindowIcon(QIcon(QStringLiteral(":/tavrin-icon")));
    dialog->setStandardButtons(QMessageBox::Ok);
    dialog->setEscapeButton(QMessageBox::Ok);
    return dialog;
}

}  // namespace sunvexa
