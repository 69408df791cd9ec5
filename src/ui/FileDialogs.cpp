/*
 * Wraps the Qt dialogs for folders, image files, text and yes/no questions. The last two functions
 * connect the text and yes/no dialogs to the profile functions that take their questions as
 * callbacks, which keeps those functions free of widgets.
 */
#include "ui/FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStandardPaths>
#include <algorithm>

namespace sunvexa {

// Cancel gives empty text.
QString directoryFromDialog(QWidget* parent, const QString& initialFolder) {
    return QFileDialog::getExistingDirectory(parent, QStringLiteral("Select Directory"), initialFolder);
}

QString imageFileFromDialog(QWidget* parent, const QString& suggested) {
    // Kept between calls while the program runs and updated only after an accepted choice. It is
    // used as the starting folder when no name is suggested.
    static QString lastFolder;
    if (lastFolder.isEmpty())
        lastFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QStringList filters{QStringLiteral("PNG image (*.png)"), QStringLiteral("SVG image (*.svg)"),
                              QStringLiteral("PDF document (*.pdf)")};
    // Matches filters entry by entry, because the index of the chosen filter picks the suffix
    // below.
    const QStringList suffixes{QStringLiteral("png"), QStringLiteral("svg"), QStringLiteral("pdf")};
    QString filter = filters.first();
    QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Save Image"),
                                                suggested.isEmpty()
                                                    ? QDir(lastFolder).filePath(QStringLiteral("Plot.png"))
                                                    : suggested + QStringLiteral(".png"),
                                                filters.join(QStringLiteral(";;")), &filter);
    if (path.isEmpty()) return path;
    // A name without one of the three suffixes gets that of the chosen filter: "run.v2" with the
    // SVG filter becomes "run.v2.svg", while "run.PNG" stays as typed. An unknown filter has index
    // -1, which is raised to 0 and gives png.
    if (!suffixes.contains(QFileInfo(path).suffix().toLower()))
        path += QLatin1Char('.') + suffixes.value(std::max(0, filters.indexOf(filter)));
    lastFolder = QFileInfo(path).absolutePath();
    return path;
}

std::optional<QString> askTextDialog(QWidget* parent, const QString& title, const QString& prompt) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, QString(), &ok);
    // Separates Cancel from OK on an empty field, which returns an empty string.
    if (!ok) return std::nullopt;
    return text;
}

bool askYesNoDialog(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);  // profile names are shown as typed
    // Pressing Enter straight away answers No, so overwriting or deleting takes a deliberate Yes.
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
