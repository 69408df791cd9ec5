// Reading the CSV files this program writes: RFC 4180 rows, and the sweeps of a
// "J-V Data" file. Widget-free and without files of its own beyond readCsvFile, so the
// command line and the fuzzer read the same way.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <vector>

namespace sunvexa {

// RFC 4180 fields: separated by commas, optionally enclosed in double quotes (a doubled
// quote inside stands for one); rows end in CR LF, LF or CR. An unterminated quoted field
// throws ValueError.
QList<QStringList> readCsv(const QString& text);

// The rows of a CSV file at path (UTF-8). Throws FileNotFoundError when there is no such
// file, FileError when it cannot be read, ValueError when it is not UTF-8 text or not CSV.
QList<QStringList> readCsvFile(const QString& path);

// One sweep of a J-V Data file.
struct JVSweep {
    QString label;  // "1", "1 Reverse"
    std::vector<double> voltage;
    std::vector<double> current_density;
};

// The sweeps of a J-V Data file's rows: pairs of columns headed "Pixel <label>" and "",
// then "V (V)" and "J (A/cm^2)", then the points; a shorter sweep ends with empty fields.
// Every point is a pair of finite numbers. Anything else throws ValueError naming `path`
// and, for a cell, its line and column (both counted from 1).
std::vector<JVSweep> readJVData(const QString& path, const QList<QStringList>& rows);

}  // namespace sunvexa
