/*
 * Reports a failed measurement in a box that does not block and logs it once, with at most one box
 * open per `current` pointer.
 */
#include "ui/MeasurementErrorBox.h"

#include <QIcon>

#include "base/Errors.h"
#include "base/LoggingFunctions.h"

namespace sunvexa {

void showMeasurementErrorBox(QWidget* parent, QPointer<QMessageBox>& current, const QLoggingCategory& log,
                             const QString& kind, const QString& value,
                             const std::optional<QString>& traceback) {
    // A box the user has already dismissed deletes itself, which turns the QPointer null, so this
    // branch runs only while the old box object still exists.
    if (current) {
        current->close();
        current->deleteLater();
    }
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("An Error Has Occurred"));
    box->setWindowIcon(QIcon(QStringLiteral(":/tavrin-icon")));
    box->setIcon(QMessageBox::Critical);
    box->setText(value);
    if (traceback) {
        const CapturedFailure failure{kind, value, *traceback};
        logTraceback(log, failure);
        box->setDetailedText(tracebackLines(failure).join(QString()));
    } else {
        qCCritical(log).noquote() << kind + QStringLiteral(": ") + value;
    }
    box->setModal(false);
    box->show();
    current = box;
}

}  // namespace sunvexa
