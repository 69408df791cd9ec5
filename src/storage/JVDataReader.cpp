/*
 * Reads CSV text piece by piece and turns J-V data rows into voltage and current-density sweeps.
 * CsvFileReader decodes the file and feeds CsvParser, which queues finished rows for next() to
 * hand out one at a time. JVDataParser takes numbered rows in order, two header rows first, and
 * gives up its sweeps in finish(). Both parsers keep state between calls, so each needs its
 * finish() once the input ends.
 */
#include "storage/JVDataReader.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <QTextDecoder>
#include <algorithm>
#include <cmath>

#include "base/Errors.h"
#include "base/TextForms.h"

namespace sunvexa {

namespace {

constexpr qint64 kPiece = 64 * 1024;  // bytes read at a time

}  // namespace

// Pieces may be cut anywhere, even inside a field or between two characters that belong together.
// The open row, field and quote state stay in members, and two flags remember a CR or a quote
// whose meaning depends on the next character.
void CsvParser::feed(const QString& text, const Row& emitRow) {
    if (text.isEmpty()) return;  // what the last piece left open stays open
    int i = 0;
    // The row was already emitted at the CR, so a following LF is only skipped; otherwise it would
    // add an empty row.
    if (m_crAtEnd) {
        m_crAtEnd = false;
        if (text[0] == QLatin1Char('\n')) i = 1;  // the LF of a CR LF
    }
    // If one piece ends in "a" with its quotes and the next begins with a quote, the two quotes
    // make one literal quote and the field goes on.
    if (m_quoteAtEnd) {
        m_quoteAtEnd = false;
        if (i < text.size() && text[i] == QLatin1Char('"')) {
            m_field += QLatin1Char('"');  // a doubled quote
            ++i;
        } else {
            m_quoted = false;  // the closing quote
        }
    }
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (m_quoted) {
            if (c != QLatin1Char('"')) {
                m_field += c;
            } else if (i + 1 == text.size()) {
                m_quoteAtEnd = true;  // decided by the next piece
            } else if (text[i + 1] == QLatin1Char('"')) {
                m_field += c;
                ++i;
            } else {
                m_quoted = false;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            // A quote opens quoting even in the middle of a field: ab"c,d"e is read as the single
            // field abc,de. Marking the row as started keeps a final "" without a line end from
            // being lost.
            m_quoted = true;
            m_rowStarted = true;
        } else if (c == QLatin1Char(',')) {
            m_row << m_field;
            m_field.clear();
            m_rowStarted = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            // CR LF, a lone CR and a lone LF each end one row. A blank line therefore gives a row
            // with one empty field, not an empty list.
            if (c == QLatin1Char('\r')) {
                if (i + 1 == text.size())
                    m_crAtEnd = true;
                else if (text[i + 1] == QLatin1Char('\n'))
                    ++i;
            }
            m_row << m_field;
            emitRow(m_row);
            m_row.clear();
            m_field.clear();
            m_rowStarted = false;
        } else {
            m_field += c;
            m_rowStarted = true;
        }
    }
}

void CsvParser::finish(const Row& emitRow) {
    // With no more text to come, the undecided quote can only be the closing one.
    if (m_quoteAtEnd) {
        m_quoteAtEnd = false;
        m_quoted = false;
    }
    if (m_quoted) throw ValueError(QStringLiteral("unterminated quoted field"));
    // Emits a last row that has no line end: "a," gives a and an empty field. Text ending in a
    // line break adds no further row.
    if (m_rowStarted || !m_field.isEmpty()) {
        m_row << m_field;
        emitRow(m_row);
    }
    m_row.clear();
    m_field.clear();
    m_rowStarted = false;
}

QList<QStringList> readCsv(const QString& text) {
    QList<QStringList> rows;
    CsvParser parser;
    const auto keep = [&rows](QStringList& row) { rows << row; };
    parser.feed(text, keep);
    parser.finish(keep);
    return rows;
}

// True for a number followed only by empty cells, such as "0.5,,"; a row of one cell is never a
// gap row.
bool isGapRow(const QStringList& row) {
    if (row.size() < 2 || !text::parseDouble(row[0])) return false;
    return std::all_of(row.begin() + 1, row.end(), [](const QString& cell) { return cell.isEmpty(); });
}

CsvFileReader::CsvFileReader(const QString& path) : m_path(path), m_file(std::make_unique<QFile>(path)) {
    // A folder is reported as not found too, since isFile() is false for it.
    if (!QFileInfo(path).isFile()) throw FileNotFoundError(QStringLiteral("No such file: %1").arg(path));
    if (!m_file->open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot read %1: %2").arg(path, m_file->errorString()));
    // One decoder serves the whole file because it holds back the first bytes of a character split
    // between two reads.
    m_decoder.reset(QTextCodec::codecForName("UTF-8")->makeDecoder());
}

// Defined here, where QFile and QTextDecoder are complete types, as deleting them requires.
CsvFileReader::~CsvFileReader() = default;

bool CsvFileReader::next(QStringList& row) {
    const auto keep = [this](QStringList& r) { m_ready << r; };
    // One piece can complete many rows or none, as when a row is longer than a piece, so reading
    // goes on until a row is ready or the file ends.
    while (m_ready.isEmpty() && !m_ended) {
        const QByteArray bytes = m_file->read(kPiece);
        // An empty read means either the end or a failure; only error() tells which.
        if (bytes.isEmpty()) {
            if (m_file->error() != QFileDevice::NoError)
                throw FileError(QStringLiteral("Cannot read %1: %2").arg(m_path, m_file->errorString()));
            m_ended = true;
            const QString rest = m_decoder->toUnicode(QByteArray());
            // needsMoreData() catches a file that stops in the middle of a multi-byte character.
            if (m_decoder->hasFailure() || m_decoder->needsMoreData())
                throw ValueError(QStringLiteral("%1 is not a text file").arg(m_path));
            m_parser.feed(rest, keep);
            m_parser.finish(keep);
            break;
        }
        const QString text = m_decoder->toUnicode(bytes);
        if (m_decoder->hasFailure()) throw ValueError(QStringLiteral("%1 is not a text file").arg(m_path));
        m_parser.feed(text, keep);
    }
    if (m_ready.isEmpty()) return false;
    row = m_ready.takeFirst();
    return true;
}

QString JVDataParser::notData() const { return QStringLiteral("%1 is not a J-V Data file: ").arg(m_path); }

// Row numbers count from 0 and must arrive in order: row 0 supplies the names, row 1 creates the
// sweeps, and later rows use their number to find gaps.
void JVDataParser::add(int r, const QStringList& row) {
    if (r == 0) {
        m_names = row;
        return;
    }
    if (r == 1) {
        const QStringList& units = row;
        // An even number of names here, together with the field count check on later rows, is what
        // makes every c + 1 below a valid index.
        if (m_names.size() % 2 != 0 || m_names.size() != units.size() ||
            (m_names.size() == 1 && m_names[0].isEmpty()))
            throw ValueError(notData() + QStringLiteral("the header lines must hold pairs of columns"));
        for (int c = 0; c < m_names.size(); c += 2) {
            if (!m_names[c].startsWith(QLatin1String("Pixel ")) || !m_names[c + 1].isEmpty() ||
                units[c] != QLatin1String("V (V)") || units[c + 1] != QLatin1String("J (A/cm^2)"))
                throw ValueError(
                    notData() +
                    QStringLiteral("column %1 is not headed \"Pixel <label>\", \"V (V)\"").arg(c + 1));
            // mid(6) drops "Pixel ", so "Pixel 3" gives the label "3".
            m_sweeps.push_back(JVSweep{m_names[c].mid(6), {}, {}});
        }
        return;
    }
    const auto cellError = [&](int c, const QString& what) {
        return ValueError(notData() +
                          QStringLiteral("line %1, column %2: %3").arg(r + 1).arg(c + 1).arg(what));
    };
    if (row.size() == 1 && row[0].isEmpty()) return;  // a blank line
    if (row.size() != m_names.size())
        throw ValueError(
            notData() +
            QStringLiteral("line %1 has %2 fields, not %3").arg(r + 1).arg(row.size()).arg(m_names.size()));
    for (int c = 0; c < row.size(); c += 2) {
        JVSweep& sweep = m_sweeps[std::size_t(c / 2)];
        // An empty pair ends or skips this sweep only, so sweeps of different lengths can share
        // the table.
        if (row[c].isEmpty() && row[c + 1].isEmpty()) continue;
        const auto v = text::parseDouble(row[c]);
        const auto j = text::parseDouble(row[c + 1]);
        if (!v || !j) throw cellError(c, QStringLiteral("not a pair of numbers"));
        // A measured point is always finite: inf, nan or an overflowing number (1e400)
        // would only give figures that mean nothing.
        if (!std::isfinite(*v)) throw cellError(c, QStringLiteral("not a finite number"));
        if (!std::isfinite(*j)) throw cellError(c + 1, QStringLiteral("not a finite number"));
        // Row 2 holds point 0, so a sweep without gaps has r - 2 points before this one. After
        // points in rows 2 and 3 and an empty pair in row 4, a point in row 5 finds 2 instead of 3
        // and is refused. Blank lines count as rows in the same way.
        if (sweep.voltage.size() != std::size_t(r - 2))
            throw cellError(c, QStringLiteral("points after the end of a sweep"));
        sweep.voltage.push_back(*v);
        sweep.current_density.push_back(*j);
    }
}

// Moves the sweeps out, so it can be called once per parser. Two header rows without data are
// accepted and give sweeps with no points.
std::vector<JVSweep> JVDataParser::finish() {
    if (m_sweeps.empty()) throw ValueError(notData() + QStringLiteral("it needs the two header lines"));
    return std::move(m_sweeps);
}

// Numbers rows by their place in the list, so row 0 must be the first header line; path is used
// only in messages.
std::vector<JVSweep> readJVData(const QString& path, const QList<QStringList>& rows) {
    JVDataParser parser(path);
    for (int r = 0; r < rows.size(); ++r) parser.add(r, rows[r]);
    return parser.finish();
}

}  // namespace sunvexa
