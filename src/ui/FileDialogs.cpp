#include "ui/FileDialogs.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace sunvexa {

QString directoryFromDialog(QWidget* parent, const QString& initialFolder) {
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("Select Directory"), initialFolder);
}

std::optional<QString> askTextDialog(QWidget* parent, const QString& title, const QString& prompt) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, QString(), &ok);
    if (!ok) return std::nullopt;
    return text;
}

bool askYesNoDialog(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);  // profile names are shown as typed
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString getProfileName(QWidget* parent, const QString& tabFolder) {
    return getProfileName(
        tabFolder,
        [parent](const QString& title, const QString& prompt) {
            return askTextDialog(parent, title, prompt);
        },
        [parent](const QString& title, const QString& text) { return askYesNoDialog(parent, title, text); });
}

bool deleteConfigFile(QWidget* parent, const QString& tabFolder, const QString& profileName) {
    return deleteConfigFile(tabFolder, profileName, [parent](const QString& title, const QString& text) {
        return askYesNoDialog(parent, title, text);
    });
}

}  // namespace sunvexa
