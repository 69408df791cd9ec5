// Small helpers for tests that read back the files a program wrote.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace testsupport {

// The file's bytes, or "<missing>" when it cannot be opened.
inline QByteArray readFileBytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll();
}

}  // namespace testsupport
