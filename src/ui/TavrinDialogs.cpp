/*
 * Sets up the start-up progress bar and the crash report box.
 */
#include "ui/TavrinDialogs.h"

#include <QIcon>

#include "ui/TavrinRC.h"

SplashProgress::SplashProgress(QWidget* parent) : QProgressBar(parent) {}

ErrorDialog::ErrorDialog(const QString& softwareName, const QStringList& tracebackLines,
                         const QString& logFilePath, QWidget* parent)
    : QMessageBox(parent) {
    // The icon path below resolves only after registration, which a failure early in start-up may
    // precede; a repeated call does nothing.
    sunvexa::rc::registerResources();
    setIcon(QMessageBox::Critical);
    setWindowTitle(softwareName + QStringLiteral(" Error"));
    setWindowIcon(QIcon(QStringLiteral(":/tavrin-icon")));
    // Plain text: a path or a failure message must never be read as markup.
    setTextFormat(Qt::PlainText);
    setText(softwareName + QStringLiteral(" has encountered an unexpected error.\nIt has been logged in ") +
            logFilePath);
    // Joined with nothing between, so each line has to bring its own line break.
    setDetailedText(tracebackLines.join(QString()));
    setStandardButtons(QMessageBox::Ok);
    setDefaultButton(QMessageBox::Ok);
}
