// Reading the CSV files this program writes: RFC 4180 rows, and the sweeps of a
// "J-V Data" file. Widget-free and without files of its own beyond the file readers, so
// the command line and the fuzzer read the same way. Files are read row by row, never
// whole: a file of any size takes memory for its numbers only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QFile;
class QTextDecoder;

namespace sunvexa {

// RFC 4180 fields: separated by commas, optionally enclosed in double quotes (a doubled
// quote inside stands for one); rows end in CR LF, LF or CR. Text is fed in pieces of any
// size; each complete row goes to the callback as soon as it ends. finish() ends the last
// row; an unterminated quoted field throws ValueError there.
class CsvParser {
public:
    using Row = std::function<void(QStringList& row)>;
    void feed(const QString& text, const Row& row);
    void finish(const Row& row);

private:
    QStringList m_row;
    QString m_field;
    bool m_quoted = false;
    bool m_rowStarted = false;
    bool m_quoteAtEnd = false;  // a quote inside quotes ended the last piece: "" or the close
    bool m_crAtEnd = false;     // a CR ended the last piece: a LF next belongs to it
};

// The rows of CSV text.
QList<QStringList> readCsv(const QString& text);

// Whether a row of a file of timed rows (a Lifetime metric file, a tracking file, a light
// and temperature file) marks a gap of the run: a time, then only empty cells. It is a
// break in the series, never a reading.
bool isGapRow(const QStringList& row);

// The rows of a CSV file at path (UTF-8), one at a time, in pieces of 64 KiB. Throws
// FileNotFoundError when there is no such file, FileError when it cannot be read,
// ValueError when it is not UTF-8 text or not CSV.
class CsvFileReader {
public:
    explicit CsvFileReader(const QString& path);
    ~CsvFileReader();
    // The next row; false at the end of the file.
    bool next(QStringList& row);

private:
    QString m_path;
    std::unique_ptr<QFile> m_file;
    std::unique_ptr<QTextDecoder> m_decoder;
    CsvParser m_parser;
    QList<QStringList> m_ready;
    bool m_ended = false;
};

// One sweep of a J-V Data file.
struct JVSweep {
    QString label;  // "1", "1 Reverse"
    std::vector<double> voltage;
    std::vector<double> current_density;
};

// The sweeps of a J-V Data file, row by row: pairs of columns headed "Pixel <label>" and
// "", then "V (V)" and "J (A/cm^2)", then the points; a shorter sweep ends with empty
// fields. Every point is a pair of finite numbers. Anything else throws ValueError naming
// `path` and, for a cell, its line and column (both counted from 1).
class JVDataParser {
public:
    explicit JVDataParser(QString path) : m_path(std::move(path)) {}
    // Row `index` (from 0) of the file.
    void add(int index, const QStringList& row);
    // The sweeps; throws when the header lines never came.
    std::vector<JVSweep> finish();

private:
    QString notData() const;  // "<path> is not a J-V Data file: "
    QString m_path;
    QStringList m_names;
    std::vector<JVSweep> m_sweeps;
};

// The sweeps of a J-V Data file's rows (JVDataParser over them).
std::vector<JVSweep> readJVData(const QString& path, const QList<QStringList>& rows);

}  // namespace sunvexa
