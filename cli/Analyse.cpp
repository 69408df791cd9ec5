#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <cmath>
#include <ostream>
#include <vector>

#include "analysis/MaxPowerPointTracking.h"
#include "analysis/SolarCharacterisation.h"
#include "base/Errors.h"
#include "base/LiveSeries.h"
#include "base/LoggingFunctions.h"
#include "base/TextForms.h"
#include "cli/Commands.h"
#include "storage/FileFunctions.h"
#include "storage/JVResultFiles.h"
#include "storage/MaxPowerPointResultFiles.h"

namespace sunvexa::cli {

const char* const ANALYSE_HELP =
    "Usage: sunvexa-cli analyse FILE.csv [--illumination mW/cm2] [--area cm2]\n"
    "\n"
    "Given a Max Power Point tracking file (\"<label> <target>.csv\"), prints its number\n"
    "of points, duration, first, last, mean and maximum power, and the time at which the\n"
    "power first fell to 80 % of the first power (or \"not reached\").\n"
    "\n"
    "Reads a \"J-V Data\" file written by this program and prints the figures of merit of\n"
    "each sweep in the layout of the Metrics file (the same header line, the same number\n"
    "texts and CR LF line ends, so the output can be compared with or saved as one).\n"
    "\n"
    "Options:\n"
    "  --illumination mW/cm2  Illumination of the run, for the efficiency (default 100).\n"
    "  --area cm2             Pixel area of the run (default 1). The file holds current\n"
    "                         densities, so the area changes only the Maximum Power (W)\n"
    "                         column; every other figure is per cm^2.\n"
    "  -h, --help             Show this help.\n"
    "\n"
    "Exit status: 0 when every sweep was analysed, 1 when the file cannot be read or a\n"
    "sweep has no figures (the others are still printed), 2 for bad usage.\n";

namespace {

// RFC 4180 fields: separated by commas, optionally enclosed in double quotes (a doubled
// quote inside stands for one); rows end in CR LF or LF.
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

struct Sweep {
    QString label;  // "1", "1 Reverse"
    std::vector<double> voltage;
    std::vector<double> current_density;
};

// The sweeps of a J-V Data file: pairs of columns headed "Pixel <label>" and "", then
// "V (V)" and "J (A/cm^2)", then the points; a shorter sweep ends with empty fields.
// The rows of a CSV file written by this program (UTF-8).
QList<QStringList> readRows(const QString& path) {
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

std::vector<Sweep> readJVData(const QString& path, const QList<QStringList>& rows) {
    const QString notData = QStringLiteral("%1 is not a J-V Data file: ").arg(path);
    if (rows.size() < 2) throw ValueError(notData + QStringLiteral("it needs the two header lines"));
    const QStringList& names = rows[0];
    const QStringList& units = rows[1];
    if (names.size() % 2 != 0 || names.size() != units.size() || (names.size() == 1 && names[0].isEmpty()))
        throw ValueError(notData + QStringLiteral("the header lines must hold pairs of columns"));

    std::vector<Sweep> sweeps;
    for (int c = 0; c < names.size(); c += 2) {
        if (!names[c].startsWith(QLatin1String("Pixel ")) || !names[c + 1].isEmpty() ||
            units[c] != QLatin1String("V (V)") || units[c + 1] != QLatin1String("J (A/cm^2)"))
            throw ValueError(
                notData + QStringLiteral("column %1 is not headed \"Pixel <label>\", \"V (V)\"").arg(c + 1));
        sweeps.push_back(Sweep{names[c].mid(6), {}, {}});
    }
    for (int r = 2; r < rows.size(); ++r) {
        const QStringList& row = rows[r];
        if (row.size() == 1 && row[0].isEmpty()) continue;  // a blank line
        if (row.size() != names.size())
            throw ValueError(
                notData +
                QStringLiteral("line %1 has %2 fields, not %3").arg(r + 1).arg(row.size()).arg(names.size()));
        for (int c = 0; c < row.size(); c += 2) {
            Sweep& sweep = sweeps[std::size_t(c / 2)];
            if (row[c].isEmpty() && row[c + 1].isEmpty()) continue;
            const auto v = text::parseDouble(row[c]);
            const auto j = text::parseDouble(row[c + 1]);
            if (!v || !j)
                throw ValueError(
                    notData +
                    QStringLiteral("line %1, column %2: not a pair of numbers").arg(r + 1).arg(c + 1));
            if (sweep.voltage.size() != std::size_t(r - 2))
                throw ValueError(notData +
                                 QStringLiteral("line %1, column %2: points after the end of a sweep")
                                     .arg(r + 1)
                                     .arg(c + 1));
            sweep.voltage.push_back(*v);
            sweep.current_density.push_back(*j);
        }
    }
    return sweeps;
}

// A Max Power Point tracking file: its header names time, power, current density and
// voltage at the maximum power point.
bool isTrackingFile(const QList<QStringList>& rows) {
    return !rows.isEmpty() && rows[0] == MaxPowerPointResultFiles::trackingFile(QString(), QString()).header;
}

// First, last, mean and maximum power of a tracking file and the time at which the power
// first fell to 80 % of the first.
int summariseTracking(const QString& path, const QList<QStringList>& rows, std::ostream& out,
                      std::ostream& err) {
    std::vector<double> time, power;
    for (int r = 1; r < rows.size(); ++r) {
        const QStringList& row = rows[r];
        if (row.size() == 1 && row[0].isEmpty()) continue;
        const auto t = row.size() == 4 ? text::parseDouble(row[0]) : std::nullopt;
        const auto p = row.size() == 4 ? text::parseDouble(row[1]) : std::nullopt;
        if (!t || !p) {
            writeLine(err, QStringLiteral("%1 is not a tracking file: line %2 is not four numbers")
                               .arg(path)
                               .arg(r + 1));
            return ExitFailed;
        }
        time.push_back(*t);
        power.push_back(*p);
    }
    if (time.empty()) {
        writeLine(err, QStringLiteral("%1 holds no tracking points").arg(path));
        return ExitFailed;
    }
    const MaxPowerPointTracking::Summary s = MaxPowerPointTracking::summarise(time, power);
    const auto mw = [](double w) { return text::formatDouble(w * 1000.0) + QStringLiteral(" mW/cm^2"); };
    writeLine(out, QStringLiteral("Points: %1").arg(qulonglong(s.points)));
    writeLine(out, QStringLiteral("Duration: %1 s").arg(text::formatDouble(s.duration)));
    writeLine(out, QStringLiteral("First power: ") + mw(s.first));
    writeLine(out, QStringLiteral("Last power: ") + mw(s.last));
    writeLine(out, QStringLiteral("Mean power: ") + mw(s.mean));
    writeLine(out, QStringLiteral("Maximum power: ") + mw(s.maximum));
    writeLine(out, QStringLiteral("Time to 80 % of the first power: ") +
                       (s.time_to_80 ? text::formatDouble(*s.time_to_80) + QStringLiteral(" s")
                                     : QStringLiteral("not reached")));
    return ExitOk;
}

std::optional<double> numberOption(const Arguments& parsed, const QString& name, double fallback,
                                   bool allowZero, std::ostream& err) {
    if (!parsed.values.contains(name)) return fallback;
    const auto value = text::parseDouble(parsed.values.value(name));
    if (!value || !std::isfinite(*value) || *value < 0 || (!allowZero && *value == 0)) {
        writeLine(err, QStringLiteral("--%1 needs a %2 number, not '%3'")
                           .arg(name, allowZero ? QStringLiteral("non-negative") : QStringLiteral("positive"),
                                parsed.values.value(name)));
        return std::nullopt;
    }
    return value;
}

}  // namespace

int analyseCommand(const QStringList& args, std::ostream& out, std::ostream& err) {
    Arguments parsed;
    if (auto error = parseArguments(args, {QStringLiteral("illumination"), QStringLiteral("area")},
                                    {QStringLiteral("help")}, parsed)) {
        writeLine(err, *error);
        return ExitUsage;
    }
    if (parsed.has(QStringLiteral("help"))) {
        write(out, QString::fromUtf8(ANALYSE_HELP));
        return ExitOk;
    }
    if (parsed.positionals.size() != 1) {
        writeLine(err, QStringLiteral("analyse needs one J-V Data file; see 'sunvexa-cli analyse --help'"));
        return ExitUsage;
    }
    const auto illumination = numberOption(parsed, QStringLiteral("illumination"), 100.0, true, err);
    const auto area = numberOption(parsed, QStringLiteral("area"), 1.0, false, err);
    if (!illumination || !area) return ExitUsage;

    std::vector<Sweep> sweeps;
    try {
        const QString path = parsed.positionals.first();
        const QList<QStringList> rows = readRows(path);
        if (isTrackingFile(rows)) return summariseTracking(path, rows, out, err);
        sweeps = readJVData(path, rows);
    } catch (const Error& e) {
        writeLine(err, e.message());
        return ExitFailed;
    }

    // Figures as the engine computes them after a sweep (illumination in W/cm²), written
    // through the Metrics file's own table.
    DataMap result;
    int failed = 0;
    for (const Sweep& sweep : sweeps) {
        try {
            if (sweep.voltage.empty()) throw ValueError(QStringLiteral("the sweep has no points"));
            const auto metrics = SolarCharacterisation::calculateMetrics(sweep.voltage, sweep.current_density,
                                                                         *illumination / 1000.0, *area);
            DataMap map = metrics.toMap();
            result.insert(sweep.label, QVariant::fromValue(map));
        } catch (const std::exception& e) {
            ++failed;
            const QString reason = dynamic_cast<const Error*>(&e) ? static_cast<const Error&>(e).message()
                                                                  : QString::fromUtf8(e.what());
            writeLine(err, QStringLiteral("Pixel %1: no figures of merit: %2").arg(sweep.label, reason));
        }
    }
    ColumnTable columns = JVResultFiles::metricsColumns(result);
    padColumns(columns);
    const QByteArray bytes = csvBytes(columns);
    out.write(bytes.constData(), bytes.size());
    out.flush();
    return failed ? ExitFailed : ExitOk;
}

}  // namespace sunvexa::cli
