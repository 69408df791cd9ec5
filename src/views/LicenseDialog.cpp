/*
 * Shows the licence text in a window. The constructor asks licenseText() for the text once, fills
 * the box and wires the button; licenseText() is static and takes its folders as arguments, so it
 * works without a dialog.
 */
#include "views/LicenseDialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "base/Defaults.h"
#include "ui/TavrinRC.h"

namespace sunvexa {

LicenseDialog::LicenseDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(Defaults::softwareName() + QStringLiteral(" License"));
    setWindowIcon(QIcon(QStringLiteral(":/tavrin-icon")));
    resize(550, 600);

    text_box = new QTextEdit;
    text_box->setReadOnly(true);
    const QString text = licenseText(QDir::currentPath(), QCoreApplication::applicationDirPath());
    // The text may be HTML or plain; Qt guesses from the content, and plain text keeps its line
    // breaks this way.
    if (Qt::mightBeRichText(text)) {
        text_box->setHtml(text);
    } else {
        text_box->setPlainText(text);
    }

    close_button = new QPushButton(QStringLiteral("Close"));
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_box, 1);
    layout->addLayout(buttons);
}

QString LicenseDialog::licenseText(const QString& workingFolder, const QString& programFolder) {
    // The last candidate is a resource path, so the resources are registered before the loop.
    rc::registerResources();
    const QStringList candidates = {
        QDir(workingFolder).filePath(QStringLiteral("LICENSE.txt")),
        QDir(workingFolder).filePath(QStringLiteral("_internal/LICENSE.txt")),
        QDir(programFolder).filePath(QStringLiteral("LICENSE.txt")),
        QStringLiteral(":/LICENSE.txt"),
    };
    // The first file that opens wins, even an empty one; if none opens, the null string leaves the
    // box empty.
    for (const QString& path : candidates) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) return QString::fromUtf8(file.readAll());
    }
    return QString();
}

}  // namespace sunvexa
