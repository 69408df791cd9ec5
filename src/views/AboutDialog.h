// The About window: the logo beside the program's name and version, what it does, what
// it is built with and its notice, with buttons for the licence and for closing.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSvgWidget>

namespace sunvexa {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

    QSvgWidget* logo = nullptr;
    QLabel* title_label = nullptr;
    QLabel* description_label = nullptr;
    QLabel* acknowledgement_label = nullptr;
    QLabel* notice_label = nullptr;
    QPushButton* license_button = nullptr;
    QPushButton* close_button = nullptr;

signals:
    // The "License" button: the presenter shows the licence window.
    void license_signal();
};

}  // namespace sunvexa
