// The licence window: the software licence in a read-only text box and a Close button.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTextEdit>

namespace sunvexa {

class LicenseDialog : public QDialog {
    Q_OBJECT
public:
    explicit LicenseDialog(QWidget* parent = nullptr);

    // The licence text: "LICENSE.txt" in the working folder, then "_internal/LICENSE.txt"
    // there, then "LICENSE.txt" in the program's folder, then the copy compiled into the
    // resources. Read as UTF-8.
    static QString licenseText(const QString& workingFolder, const QString& programFolder);

    QTextEdit* text_box = nullptr;
    QPushButton* close_button = nullptr;
};

}  // namespace sunvexa
