#include "ui/TavrinDialogs.h"

#include <QIcon>

#include "base/LoggingFunctions.h"
#include "ui/TavrinRC.h"

SplashProgress::SplashProgress(QWidget* parent) : QProgressBar(parent) {}

ErrorDialog::ErrorDialog(const QString& softwareName, const QStringList& tracebackLines,
                         const QString& logFilePath, QWidget* parent)
    : QMessageBox(parent) {
    sunvexa::rc::registerResources();
    setIcon(QMessageBox::Critical);
    setWindowTitle(softwareName + QStringLiteral(" Error"));
    setWindowIcon(QIcon(QStringLiteral(":/tavrin-icon")));
    // Plain text: a path or a failure message must never be read as markup.
    setTextFormat(Qt::PlainText);
    setText(softwareName + QStringLiteral(" has encountered an unexpected error.\nIt has been logged in ") +
            logFilePath);
    setDetailedText(tracebackLines.join(QString()));
    setStandardButtons(QMessageBox::Ok);
    setDefaultButton(QMessageBox::Ok);
}

QMessageBox* showErrorBox(QWidget* parent, const QLoggingCategory& category, QMessageBox* previous,
                          const QString& kind, const QString& value,
                          const std::optional<QString>& traceback) {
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
        const sunvexa::CapturedFailure failure{kind, value, *traceback};
        sunvexa::logTraceback(category, failure);
        box->setDetailedText(sunvexa::tracebackLines(failure).join(QString()));
    } else {
        qCCritical(category).noquote() << kind + QStringLiteral(": ") + value;
    }
    box->setModal(false);
    box->show();
    return box;
}
