/*
 * Finds a version in a file's raw bytes, compares it with the program's own and words the outcome.
 * versionTexts decodes the bytes in two encodings and cleans each valid result; judgeVersionFile
 * lets the first one that parses as a version decide. The same bytes can be valid in both
 * encodings, so it is the parse that settles which reading counts.
 */
#include "base/VersionCheck.h"

#include <QTextCodec>

#include "base/Defaults.h"

namespace sunvexa::versioncheck {

namespace {

// Strict UTF-16: an even number of bytes and every surrogate paired. A byte-order mark
// decides the order and is dropped.
bool decodeUtf16(const QByteArray& body, QString& text) {
    if (body.size() % 2 != 0) return false;
    // Unsigned bytes keep the shifts below from extending a sign bit into the upper half.
    const auto* bytes = reinterpret_cast<const uchar*>(body.constData());
    bool bigEndian = false;
    int start = 0;
    if (body.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        bigEndian = true;
        start = 2;
    } else if (body.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        start = 2;
    }
    QString decoded;
    decoded.reserve((body.size() - start) / 2);
    for (int i = start; i < body.size(); i += 2) {
        const ushort unit =
            bigEndian ? ushort(bytes[i] << 8 | bytes[i + 1]) : ushort(bytes[i + 1] << 8 | bytes[i]);
        decoded.append(QChar(unit));
    }
    for (int i = 0; i < decoded.size(); ++i) {
        const QChar c = decoded.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= decoded.size() || !decoded.at(i + 1).isLowSurrogate()) return false;
            // The low half was checked together with its high half; visited by itself it would be
            // refused as unpaired.
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    text = decoded;
    return true;
}

bool decodeUtf8(const QByteArray& body, QString& text) {
    QTextCodec::ConverterState state;
    // 106 is the registered number of UTF-8. The state counts malformed bytes and those left over
    // from a sequence cut off at the end.
    const QString decoded = QTextCodec::codecForMib(106)->toUnicode(body.constData(), body.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0) return false;
    text = decoded;
    return true;
}

// "v1.2-3" becomes "1.2.3". Blanks go first, since a "v" is removed only at the very ends.
QString cleaned(const QString& decoded) {
    QString text = decoded.trimmed();
    text.replace(QLatin1Char('-'), QLatin1Char('.'));
    int begin = 0;
    int end = text.size();
    while (begin < end && text[begin] == QLatin1Char('v')) ++begin;
    while (end > begin && text[end - 1] == QLatin1Char('v')) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

const Pep440Version& programVersion() {
    // The result is dereferenced unchecked, so PROGRAM_VERSION must always be a text that
    // Pep440Version can parse.
    static const Pep440Version version = *Pep440Version::parse(Defaults::PROGRAM_VERSION);
    return version;
}

QStringList versionTexts(const QByteArray& body) {
    QStringList texts;
    QString decoded;
    // Plain ASCII of even length also passes as UTF-16: the six bytes of "1.2.3" and a newline
    // give three unrelated characters. Hence both texts are kept.
    if (decodeUtf16(body, decoded)) texts << cleaned(decoded);
    if (decodeUtf8(body, decoded)) texts << cleaned(decoded);
    return texts;
}

UpdateResult judgeVersionFile(const QByteArray& body, const Pep440Version& current) {
    const QStringList texts = versionTexts(body);
    for (const QString& text : texts) {
        const auto version = Pep440Version::parse(text);
        if (!version) continue;
        const QString normalised = version->toString();
        if (*version > current && !normalised.contains(QLatin1Char('b')))
            return {UpdateResult::Outcome::NewerVersion, normalised, QString()};
        return {UpdateResult::Outcome::UpToDate, QString(), QString()};
    }
    if (texts.isEmpty())
        return UpdateResult::failed(QStringLiteral("the version file is neither UTF-16 nor UTF-8"));
    // The last text is the UTF-8 reading when that was valid; 40 characters keep the message short
    // whatever the file holds.
    const QString shown = texts.last().left(40);
    return UpdateResult::failed(QStringLiteral("the version file holds no version: \"%1\"").arg(shown));
}

QString updateAvailableText(const QString& version) {
    return QStringLiteral("Version ") + version +
           QStringLiteral(" available, click to visit the downloads page");
}

QString upToDateText() { return QStringLiteral("Software is up to date"); }

QString updateErrorText() { return QStringLiteral("Error: Unable to check if software update is available"); }

}  // namespace sunvexa::versioncheck
