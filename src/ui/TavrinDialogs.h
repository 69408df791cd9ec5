// The two widgets of start-up and crash reporting. Both keep exactly their class names,
// outside any namespace, because the style sheet selects them by name.
#pragma once

#include <QMessageBox>
#include <QProgressBar>
#include <QStringList>

// The splash screen's progress bar; its look (white bold centred text, 600 px wide,
// dark blue chunk) comes from the style sheet.
class SplashProgress : public QProgressBar {
    Q_OBJECT
public:
    explicit SplashProgress(QWidget* parent = nullptr);
};

// The report of an unhandled failure: critical icon, OK only. Title "<software> Error";
// text "<software> has encountered an unexpected error.\nIt has been logged in <path>";
// detailed text: the traceback lines joined with nothing between them.
class ErrorDialog : public QMessageBox {
    Q_OBJECT
public:
    ErrorDialog(const QString& softwareName, const QStringList& tracebackLines, const QString& logFilePath,
                QWidget* parent = nullptr);
};
