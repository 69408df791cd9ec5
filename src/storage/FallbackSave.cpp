#include "storage/FallbackSave.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "storage/FileFunctions.h"

namespace sunvexa {

QString fallbackResultsFolder() {
    const QString base = profileFolder(QStringLiteral("Sunvexa/Unsaved Results"));
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    // A second save within the same second gets a numbered folder of its own.
    QString folder = QDir(base).filePath(stamp);
    for (int n = 2; QFileInfo::exists(folder); ++n)
        folder = QDir(base).filePath(stamp + QStringLiteral(" (%1)").arg(n));
    return QDir().mkpath(folder) ? folder : QString();
}

QString fallbackNotice(const QString& folder) {
    return QStringLiteral("The save directory could not take all the results; they are saved in %1 instead.")
        .arg(folder);
}

}  // namespace sunvexa
