/*
 * Turns a TextRecord into profile bytes and back. The writer walks sections and keys in the
 * record's order. The reader decodes the bytes, splits them into lines and makes one pass over
 * them, holding the sections so far, the option that is still open for continuation lines, and the
 * indent such a line must exceed. Values are kept as lists of lines and joined after the pass, so
 * a malformed profile throws before any record is built.
 */
#include "storage/IniFormat.h"

#include <QTextCodec>
#include <limits>

#include "base/Errors.h"

namespace sunvexa::ini {

namespace {

const QByteArray CRLF("\r\n");

// Splits on CR LF, CR and LF, as a text-mode reader does.
QStringList splitLines(const QString& text) {
    QStringList lines;
    int start = 0;
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines << text.mid(start, i - start);
            // Steps over the LF of a CR LF so that the pair ends one line; a second, empty line
            // would shift the line numbers in the messages.
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n')) ++i;
            start = i + 1;
        }
    }
    // Text without a final break is still a line, while a final break adds none: "a\n" is one
    // line.
    if (start < n) lines << text.mid(start);
    return lines;
}

int indentOf(const QString& line) {
    int i = 0;
    while (i < line.size() && line.at(i).isSpace()) ++i;
    return i;
}

QString stripTrailing(QString s) {
    int end = s.size();
    while (end > 0 && s.at(end - 1).isSpace()) --end;
    s.truncate(end);
    return s;
}

[[noreturn]] void fail(int lineNo, const QString& what) {
    throw ValueError(QStringLiteral("Profile line %1: %2").arg(lineNo).arg(what));
}

struct Entry {
    QString key;
    QStringList parts;  // the value's lines
};
struct Section {
    QString name;
    std::vector<Entry> entries;
};

}  // namespace

QByteArray write(const TextRecord& record) {
    QByteArray out;
    for (const auto& [name, section] : record.items()) {
        out += '[' + name.toUtf8() + ']' + CRLF;
        for (const auto& [key, value] : section.items()) {
            QString text = value;
            // Breaks are first reduced to LF so that a CR LF gives one continuation line and not
            // two.
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            text.replace(QLatin1String("\n"), QLatin1String("\r\n\t"));
            out += key.toLower().toUtf8() + " = " + text.toUtf8() + CRLF;
        }
        out += CRLF;
    }
    return out;
}

TextRecord read(const QByteArray& bytes) {
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QString text = codec->toUnicode(bytes.constData(), bytes.size(), &state);
    // remainingChars catches a character cut off by the end of the input.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        throw ValueError(QStringLiteral("Profile is not valid UTF-8 text"));
    // Left in place, the mark would stand before the first "[" and hide that header.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);

    std::vector<Section> sections;
    Entry* current = nullptr;  // the option that continuation lines extend
    int indentLevel = 0;
    const QStringList lines = splitLines(text);
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const int lineNo = i + 1;
        const QString value = line.trimmed();
        const bool comment = value.startsWith(QLatin1Char('#')) || value.startsWith(QLatin1Char(';'));
        if (value.isEmpty() || comment) {
            // A blank line may sit inside a multi-line value; a comment ends it.
            if (!comment && current)
                current->parts << QString();
            else
                indentLevel = std::numeric_limits<int>::max();
            continue;
        }
        const int indent = indentOf(line);
        // After a comment the level is the largest int, which no indent exceeds, so the next text
        // line is parsed afresh even when indented.
        if (current && indent > indentLevel) {
            current->parts << value;
            continue;
        }
        indentLevel = indent;
        const int close = value.lastIndexOf(QLatin1Char(']'));
        // "[]" has its bracket at 1 and is not a header. The last bracket counts, so "[a]b]" names
        // the section "a]b".
        if (value.startsWith(QLatin1Char('[')) && close >= 2) {
            const QString name = value.mid(1, close - 1);
            for (const Section& s : sections)
                if (s.name == name) fail(lineNo, QStringLiteral("section '%1' given twice").arg(name));
            sections.push_back({name, {}});
            current = nullptr;
            continue;
        }
        if (sections.empty()) fail(lineNo, QStringLiteral("no section header before the first key"));
        // The first separator wins: "a = b:c" gives key "a" and value "b:c".
        int delim = -1;
        for (int k = 0; k < value.size(); ++k) {
            if (value.at(k) == QLatin1Char('=') || value.at(k) == QLatin1Char(':')) {
                delim = k;
                break;
            }
        }
        if (delim < 0) fail(lineNo, QStringLiteral("not a key with a value"));
        const QString key = stripTrailing(value.left(delim)).toLower();
        if (key.isEmpty()) fail(lineNo, QStringLiteral("no key before the separator"));
        Section& section = sections.back();
        for (const Entry& e : section.entries)
            if (e.key == key)
                fail(lineNo, QStringLiteral("key '%1' given twice in section '%2'").arg(key, section.name));
        section.entries.push_back({key, {value.mid(delim + 1).trimmed()}});
        // Taken anew after each push_back, which may move the entries.
        current = &section.entries.back();
    }

    TextRecord record;
    for (const Section& s : sections) {
        TextSection& target = record.section(s.name);
        // The empty line between sections was collected as a blank part of the last value: "x"
        // became "x\n", and stripping gives "x" again.
        for (const Entry& e : s.entries) target.set(e.key, stripTrailing(e.parts.join(QLatin1Char('\n'))));
    }
    return record;
}

}  // namespace sunvexa::ini
