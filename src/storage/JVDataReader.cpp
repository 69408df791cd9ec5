#include "storage/JVDataReader.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <cmath>

#include "base/Errors.h"
#include "base/TextForms.h"

namespace sunvexa {

QList<QStringList> readCsv(const QString& text) {
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    bool rowStarted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = true;
            rowStarted = true;
        } else if (c == QLatin1Char(',')) {
            row << field;
            field.clear();
            rowStarted = true;
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
            row << field;
            rows << row;
            row.clear();
            field.clear();
            rowStarted = false;
        } else {
            field += c;
            rowStarted = true;
        }
    }
    if (quoted) throw ValueError(QStringLiteral("unterminated quoted field"));
    if (rowStarted || !field.isEmpty()) {
        row << field;
        rows << row;
    }
    return rows;
}

QList<QStringList> readCsvFile(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile()) throw FileNotFoundError(QStringLiteral("No such file: %1").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0) throw ValueError(QStringLiteral("%1 is not a text file").arg(path));
    return readCsv(text);
}

std::vector<JVSweep> readJVData(const QString& path, const QList<QStringList>& rows) {
    const QString notData = QStringLiteral("%1 is not a J-V Data file: ").arg(path);
    if (rows.size() < 2) throw ValueError(notData + QStringLiteral("it needs the two header lines"));
    const QStringList& names = rows[0];
    const QStringList& units = rows[1];
    if (names.size() % 2 != 0 || names.size() != units.size() || (names.size() == 1 && names[0].isEmpty()))
        throw ValueError(notData + QStringLiteral("the header lines must hold pairs of columns"));

    std::vector<JVSweep> sweeps;
    for (int c = 0; c < names.size(); c += 2) {
        if (!names[c].startsWith(QLatin1String("Pixel ")) || !names[c + 1].isEmpty() ||
            units[c] != QLatin1String("V (V)") || units[c + 1] != QLatin1String("J (A/cm^2)"))
            throw ValueError(
                notData + QStringLiteral("column %1 is not headed \"Pixel <label>\", \"V (V)\"").arg(c + 1));
        sweeps.push_back(JVSweep{names[c].mid(6), {}, {}});
    }
    const auto cellError = [&](int r, int c, const QString& what) {
        return ValueError(notData + QStringLiteral("line %1, column %2: %3").arg(r + 1).arg(c + 1).arg(what));
    };
    for (int r = 2; r < rows.size(); ++r) {
        const QStringList& row = rows[r];
        if (row.size() == 1 && row[0].isEmpty()) continue;  // a blank line
        if (row.size() != names.size())
            throw ValueError(
                notData +
                QStringLiteral("line %1 has %2 fields, not %3").arg(r + 1).arg(row.size()).arg(names.size()));
        for (int c = 0; c < row.size(); c += 2) {
            JVSweep& sweep = sweeps[std::size_t(c / 2)];
            if (row[c].isEmpty() && row[c + 1].isEmpty()) continue;
            const auto v = text::parseDouble(row[c]);
            const auto j = text::parseDouble(row[c + 1]);
            if (!v || !j) throw cellError(r, c, QStringLiteral("not a pair of numbers"));
            // A measured point is always finite: inf, nan or an overflowing number
            // (1e400) would only give figures that mean nothing.
            if (!std::isfinite(*v)) throw cellError(r, c, QStringLiteral("not a finite number"));
            if (!std::isfinite(*j)) throw cellError(r, c + 1, QStringLiteral("not a finite number"));
            if (sweep.voltage.size() != std::size_t(r - 2))
                throw cellError(r, c, QStringLiteral("points after the end of a sweep"));
            sweep.voltage.push_back(*v);
            sweep.current_density.push_back(*j);
        }
    }
    return sweeps;
}

}  // namespace sunvexa
