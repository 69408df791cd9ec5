// Reading the version file of the update check and deciding what to tell the operator:
// the texts of the three outcomes and the rules that turn the file's bytes into a
// version compared with the program's own.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "base/Pep440.h"

namespace sunvexa::versioncheck {

struct UpdateResult {
    enum class Outcome { NewerVersion, UpToDate, Failed };
    Outcome outcome = Outcome::Failed;
    QString version;  // the newer version's normalised text (NewerVersion only)
    QString reason;   // why the check failed, for the log (Failed only)

    static UpdateResult failed(const QString& reason) { return {Outcome::Failed, QString(), reason}; }
};

// The program's own version as a version value.
const Pep440Version& programVersion();

// The version texts a file may hold, in the order they are tried: the bytes decoded as
// UTF-16 (a byte-order mark decides the byte order, little-endian without one) when
// they are valid UTF-16, then as UTF-8 when valid. Each text is trimmed, has every "-"
// replaced by "." and every "v" at either end removed.
QStringList versionTexts(const QByteArray& body);

// The outcome for a version file: the first of its texts that reads as a version
// decides. A version above `current` is offered unless its normalised text holds a "b"
// (beta releases are not offered); anything else is up to date. A file holding no
// version is a failure.
UpdateResult judgeVersionFile(const QByteArray& body, const Pep440Version& current = programVersion());

// The message texts of the three outcomes (the newer-version text is the link text).
QString updateAvailableText(const QString& version);
QString upToDateText();
QString updateErrorText();

}  // namespace sunvexa::versioncheck
