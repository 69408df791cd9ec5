/*
 * Turns a CSV result file into figures on the terminal. The header row decides the path: a
 * tracking file or a Lifetime metric file is handed, already read past its header, to its own
 * summary, and both summaries build a trace in hours for the shared stability printout. Other
 * files go row by row through the J-V parser; each sweep then loses the points its run record
 * lists as unread, gets its figures, and joins a table written only after the last sweep. Results
 * go to one stream and complaints to another, so the table can be saved as it stands.
 */
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <vector>

#include "analysis/MaxPowerPointTracking.h"
#include "analysis/SolarCharacterisation.h"
#include "analysis/StabilityFigures.h"
#include "base/Errors.h"
#include "base/LiveSeries.h"
#include "base/LoggingFunctions.h"
#include "base/TextForms.h"
#include "cli/Commands.h"
#include "storage/FileFunctions.h"
#include "storage/JVDataReader.h"
#include "storage/JVResultFiles.h"
#include "storage/LifetimeResultFiles.h"
#include "storage/MaxPowerPointResultFiles.h"

namespace sunvexa::cli {

const char* const ANALYSE_HELP =
    "Usage: sunvexa-cli analyse FILE.csv [--illumination mW/cm2] [--area cm2]\n"
    "\n"
    "Given a Max Power Point tracking file (\"<label> <target>.csv\"), prints its number\n"
    "of points, duration, first, last, mean and maximum power, and the time at which the\n"
    "power first fell to 80 % of the first power (or \"not reached\"), then its stability\n"
    "figures. Given a Lifetime metric file (\"<label> Pixel <label>.csv\"), prints the\n"
    "stability figures of its PCE. The figures (E0, burn-in, Es, T95, T80, TS95, TS80,\n"
    "Te80 and TSe80, the value at 1000 h, and for tracking the energy yield) are defined\n"
    "in docs/stability-figures.md; a figure past the end of the run is marked\n"
    "\"extrapolated\", a crossing between two readings a gap apart \"in a gap\". Rows\n"
    "that mark a gap of the run (a time and empty cells: the instrument did not answer)\n"
    "are no readings; \"Gaps: N\" follows the count of points or passes when there are.\n"
    "\n"
    "Reads a \"J-V Data\" file written by this program and prints the figures of merit of\n"
    "each sweep in the layout of the Metrics file (the same header line, the same number\n"
    "texts and CR LF line ends, so the output can be compared with or saved as one).\n"
    "When a run record (\"<label> Run.json\") in the file's folder or the one above it\n"
    "names the file, the points it lists as without a reading (written with current 0)\n"
    "are left out of the figures, as they were when the run computed them. With\n"
    "--hysteresis, the hysteresis index of each forward and reverse pair follows the\n"
    "table, one line each.\n"
    "\n"
    "Options:\n"
    "  --illumination mW/cm2  Illumination of the run, for the efficiency (default 100).\n"
    "  --area cm2             Pixel area of the run (default 1). The file holds current\n"
    "                         densities, so the area changes only the Maximum Power (W)\n"
    "                         column; every other figure is per cm^2.\n"
    "  --hysteresis           After the table, \"Pixel N: hysteresis index HI\" for each\n"
    "                         pixel swept both ways: (PCE reverse - PCE forward) / PCE\n"
    "                         reverse.\n"
    "  -h, --help             Show this help.\n"
    "\n"
    "Exit status: 0 when every sweep was analysed, 1 when the file cannot be read or a\n"
    "sweep has no figures (the others are still printed), 2 for bad usage.\n";

namespace {

// A Max Power Point tracking file: its header names time, power, current density and
// voltage at the maximum power point.
bool isTrackingHeader(const QStringList& row) {
    // The empty label and target are there only to obtain the writer's own header. The match is
    // exact, so a file with a column renamed, added or reordered is not taken for a tracking file
    // and goes on to the next test.
    return row == MaxPowerPointResultFiles::trackingFile(QString(), QString()).header;
}

// The rows marking gaps of the run (the instrument did not answer), when there are some.
void printGaps(int gaps, std::ostream& out) {
    if (gaps > 0) writeLine(out, QStringLiteral("Gaps: %1 (no readings there)").arg(gaps));
}

// The stability figures of a trace (hours, values in `unit`), one line each.
void printStability(const Stability::Trace& trace, const QString& unit, bool energy, std::ostream& out) {
    // Six significant digits: the figures are estimates, not the file's numbers.
    const auto number6 = [](double v) { return QString::number(v, 'g', 6); };
    // Without figures a single line is printed and the function returns, which also leaves out the
    // energy yield at the end, even for a tracking file.
    const auto figures = Stability::figuresOf(trace);
    if (!figures) {
        writeLine(out, QStringLiteral("Stability figures: too few readings"));
        return;
    }
    const auto value = [&](double v) { return number6(v) + QLatin1Char(' ') + unit; };
    // An empty crossing means the level was not reached. The two marks are independent, so one
    // time can carry both, as in "1200 h (extrapolated) (in a gap)".
    const auto hours = [&](const std::optional<Stability::Crossing>& c) {
        if (!c) return QStringLiteral("not reached");
        QString t = number6(c->hours) + QStringLiteral(" h");
        if (c->extrapolated) t += QStringLiteral(" (extrapolated)");
        if (c->inGap) t += QStringLiteral(" (in a gap)");
        return t;
    };
    writeLine(out, QStringLiteral("E0: ") + value(figures->e0) +
                       (figures->smoothed ? QStringLiteral(" (smoothed; noise %1)").arg(value(figures->noise))
                                          : QString()));
    // The maximum gets a line of its own only when it differs from E0; otherwise it would repeat
    // the value just printed.
    if (figures->reference != figures->e0)
        writeLine(out, QStringLiteral("Maximum (the rise's top): ") + value(figures->reference) +
                           QStringLiteral(" at ") + number6(figures->referenceHours) + QStringLiteral(" h"));
    writeLine(out, figures->burnIn
                       ? QStringLiteral("Burn-in: ends at %1 h, loss %2 % of E0")
                             .arg(number6(figures->burnIn->endHours), number6(figures->burnIn->loss))
                       : QStringLiteral("Burn-in: none"));
    writeLine(out, QStringLiteral("Es: ") + value(figures->es));
    writeLine(out, QStringLiteral("T95: ") + hours(figures->t95));
    writeLine(out, QStringLiteral("T80: ") + hours(figures->t80));
    writeLine(out, QStringLiteral("TS95: ") + hours(figures->ts95));
    writeLine(out, QStringLiteral("TS80: ") + hours(figures->ts80));
    writeLine(out, QStringLiteral("Te80: ") + hours(figures->te80));
    writeLine(out, QStringLiteral("TSe80: ") + hours(figures->tse80));
    writeLine(out, QStringLiteral("At 1000 h: ") + value(*figures->at1000) +
                       (figures->at1000Extrapolated ? QStringLiteral(" (extrapolated)") : QString()));
    // Only the tracking summary asks for this: its values are power in mW/cm^2, which summed over
    // time give an energy, while the Lifetime trace holds a percentage.
    if (energy) {
        const Stability::EnergyYield y = Stability::energyYieldOf(trace);
        writeLine(out, QStringLiteral("Energy yield: %1 Wh/m^2 over %2 h (%3 Wh/m^2 per 24 h)")
                           .arg(number6(y.whPerM2), number6(y.measuredHours), number6(y.perDay)));
    }
}

// The stability figures of a Lifetime metric file's PCE column.
int summariseLifetime(const QString& path, CsvFileReader& rows, std::ostream& out, std::ostream& err) {
    // The caller has already matched the file's first row against this same header list, so the
    // index found here is also the column in the file.
    const int pce = int(LifetimeResultFiles::metricHeaders().indexOf(QStringLiteral("PCE (%)")));
    Stability::Trace trace;
    QStringList row;
    int gaps = 0;
    for (int r = 1; rows.next(row); ++r) {
        // A blank line arrives as a row with one empty cell; it is neither a pass nor a gap.
        if (row.size() == 1 && row[0].isEmpty()) continue;
        if (isGapRow(row)) {
            ++gaps;
            continue;
        }
        // The length test covers the PCE column as well as the time, so a row that is too short
        // ends here as an error and row[pce] further down stays within the row.
        const auto t = row.size() > pce ? text::parseDouble(row[0]) : std::nullopt;
        if (!t || !std::isfinite(*t)) {
            writeLine(
                err,
                QStringLiteral("%1 is not a Lifetime metric file: line %2 has no time").arg(path).arg(r + 1));
            return ExitFailed;
        }
        // A PCE that is not a number is a pass without a reading, left out of the figures.
        trace.hours.push_back(*t / 3600.0);
        // NaN is stored rather than nothing so that hours and values keep the same length and
        // index. The pass therefore still counts in the "Passes" line.
        trace.values.push_back(text::parseDouble(row[pce]).value_or(std::nan("")));
    }
    writeLine(out, QStringLiteral("Passes: %1").arg(trace.hours.size()));
    printGaps(gaps, out);
    printStability(trace, QStringLiteral("%"), false, out);
    return ExitOk;
}

// First, last, mean and maximum power of a tracking file and the time at which the power
// first fell to 80 % of the first.
int summariseTracking(const QString& path, CsvFileReader& rows, std::ostream& out, std::ostream& err) {
    std::vector<double> time, power;
    QStringList row;
    int gaps = 0;
    // Numbered as in the Lifetime summary: the header is already read, so r starts at 1 and
    // messages show r + 1.
    for (int r = 1; rows.next(row); ++r) {
        if (row.size() == 1 && row[0].isEmpty()) continue;
        if (isGapRow(row)) {
            ++gaps;
            continue;
        }
        // Both numbers stay empty unless the row has exactly four cells, so the cells are not
        // indexed in a shorter row.
        const auto t = row.size() == 4 ? text::parseDouble(row[0]) : std::nullopt;
        const auto p = row.size() == 4 ? text::parseDouble(row[1]) : std::nullopt;
        if (!t || !p) {
            writeLine(err, QStringLiteral("%1 is not a tracking file: line %2 is not four numbers")
                               .arg(path)
                               .arg(r + 1));
            return ExitFailed;
        }
        for (int c = 0; c < 2; ++c) {
            if (std::isfinite(c == 0 ? *t : *p)) continue;
            writeLine(err,
                      QStringLiteral("%1 is not a tracking file: line %2, column %3: not a finite number")
                          .arg(path)
                          .arg(r + 1)
                          .arg(c + 1));
            return ExitFailed;
        }
        time.push_back(*t);
        power.push_back(*p);
    }
    // Reached with a header alone, or with nothing but blank and gap rows after it. The summary
    // below needs at least a first point to compare the others with.
    if (time.empty()) {
        writeLine(err, QStringLiteral("%1 holds no tracking points").arg(path));
        return ExitFailed;
    }
    const MaxPowerPointTracking::Summary s = MaxPowerPointTracking::summarise(time, power);
    // Sums of numbers near the limits of a double can overflow: such a figure is
    // undetermined, never "inf".
    const auto number = [](double v, const QString& unit) {
        return std::isfinite(v) ? text::formatDouble(v) + unit : QStringLiteral("undetermined");
    };
    // The file's power is in W/cm^2: 0.019 is printed as 19 mW/cm^2. The scaling comes before the
    // finite test in number(), so a value that overflows only when multiplied is also shown as
    // undetermined.
    const auto mw = [&](double w) { return number(w * 1000.0, QStringLiteral(" mW/cm^2")); };
    writeLine(out, QStringLiteral("Points: %1").arg(qulonglong(s.points)));
    printGaps(gaps, out);
    writeLine(out, QStringLiteral("Duration: ") + number(s.duration, QStringLiteral(" s")));
    writeLine(out, QStringLiteral("First power: ") + mw(s.first));
    writeLine(out, QStringLiteral("Last power: ") + mw(s.last));
    writeLine(out, QStringLiteral("Mean power: ") + mw(s.mean));
    writeLine(out, QStringLiteral("Maximum power: ") + mw(s.maximum));
    writeLine(out, QStringLiteral("Time to 80 % of the first power: ") +
                       (s.time_to_80 ? number(*s.time_to_80, QStringLiteral(" s"))
                                     : QStringLiteral("not reached")));
    // The same points again in the units of the stability figures, hours and mW/cm^2: 7200 s and
    // 0.019 W/cm^2 become 2 h and 19. The vectors above stay in the file's units, in which the
    // summary was computed.
    Stability::Trace trace;
    for (std::size_t i = 0; i < time.size(); ++i) {
        trace.hours.push_back(time[i] / 3600.0);
        trace.values.push_back(power[i] * 1000.0);
    }
    printStability(trace, QStringLiteral("mW/cm^2"), true, out);
    return ExitOk;
}

// The figures as the Metrics file holds them; one the points cannot give a finite value
// for (a flat fit, numbers near the limits of a double) is undetermined, written as the
// integer 0 like any other undetermined figure, and named on err.
MetricMap determinedFigures(const SolarCharacterisation::MetricMap& metrics, const QString& label,
                            std::ostream& err) {
    QStringList undetermined;
    // finiteOnly does the replacing and collects the names of the figures it replaced, so the
    // table keeps its full set of columns while the user still learns which zeros are not results.
    const MetricMap map = metrics.finiteOnly(&undetermined);
    for (const QString& key : undetermined)
        writeLine(err, QStringLiteral("Pixel %1: %2 undetermined").arg(label, key));
    return map;
}

// The points without a reading that a run record lists for the file at `path`, per sweep
// label: the record is one in the file's folder or the one above it (a pass file's) whose
// "files" name this file. Empty when no record names it. `recordName` is set to the
// record's file name.
std::map<QString, std::vector<double>> unreadPointsOf(const QString& path, QString& recordName) {
    // Canonical paths resolve links and ".." parts, so the record and the command line may spell
    // the same file differently and still match.
    const QString target = QFileInfo(path).canonicalFilePath();
    QDir folder = QFileInfo(path).absoluteDir();
    // The first round looks in the file's own folder, the second in its parent. The first record
    // that names the file ends the search, so one beside the file wins over one above it.
    for (int up = 0; up < 2; ++up) {
        for (const QFileInfo& info : folder.entryInfoList({QStringLiteral("*Run*.json")}, QDir::Files)) {
            // A record is small; anything large here is not one.
            if (info.size() > 16 * 1024 * 1024) continue;
            QFile file(info.filePath());
            if (!file.open(QIODevice::ReadOnly)) continue;
            // Text that is not valid JSON gives an empty object here. It then has no "files",
            // names nothing and is passed over like an unrelated record.
            const QJsonObject doc = QJsonDocument::fromJson(file.readAll()).object();
            bool names = false;
            for (const QJsonValue& written : doc[QStringLiteral("files")].toArray())
                names = names ||
                        QFileInfo(folder.absoluteFilePath(written.toString())).canonicalFilePath() == target;
            // Names in a record are taken relative to the folder the record lies in. One whose
            // file no longer exists has an empty canonical path and cannot equal the target.
            if (!names) continue;
            std::map<QString, std::vector<double>> unread;
            // Missing keys yield an empty array, so a record that names the file but lists no
            // unread points still ends the search, with an empty map.
            const QJsonArray sweeps =
                doc[QStringLiteral("ending")].toObject()[QStringLiteral("points_without_reading")].toArray();
            for (const QJsonValue& sweep : sweeps) {
                // Taken by reference from the map, so two entries for the same sweep label add to
                // one list instead of the later replacing the earlier.
                std::vector<double>& voltages = unread[sweep[QStringLiteral("sweep")].toString()];
                for (const QJsonValue& v : sweep[QStringLiteral("voltages")].toArray())
                    voltages.push_back(v.toDouble());
            }
            recordName = info.fileName();
            return unread;
        }
        if (!folder.cdUp()) break;
    }
    return {};
}

// Leaves out of `sweep` its placeholder points: current exactly 0 at a voltage listed as
// without a reading (the file's text holds the voltage to its last digit). Returns how many.
int dropUnreadPoints(JVSweep& sweep, const std::vector<double>& voltages) {
    // The tolerance is 1e-9 V up to 1 V and relative beyond it: for a listed 0.5 V it is 1e-9, for
    // 20 V it is 2e-8. It absorbs rounding between the two files' texts, yet stays far below a
    // usual voltage step.
    const auto listed = [&](double v) {
        return std::any_of(voltages.begin(), voltages.end(),
                           [v](double u) { return std::abs(u - v) <= 1e-9 * std::max(1.0, std::abs(u)); });
    };
    JVSweep kept{sweep.label, {}, {}};
    for (std::size_t i = 0; i < sweep.voltage.size(); ++i) {
        // Both conditions are needed: a measured current of exactly 0 at an unlisted voltage is
        // kept, and so is a listed voltage whose current is not 0.
        if (sweep.current_density[i] == 0.0 && listed(sweep.voltage[i])) continue;
        kept.voltage.push_back(sweep.voltage[i]);
        kept.current_density.push_back(sweep.current_density[i]);
    }
    // Counted before the move below, which replaces the original points and leaves the contents of
    // kept unspecified.
    const int dropped = int(sweep.voltage.size() - kept.voltage.size());
    sweep = std::move(kept);
    return dropped;
}

// "Pixel N: hysteresis index HI" for each pixel with both a forward and a reverse sweep.
void printHysteresis(const std::vector<SweepRecord>& sweeps, std::ostream& out) {
    // Pairs are found by target alone. A pixel swept one way prints nothing, and one with several
    // sweeps each way gets a line for each combination. A sweep whose calculation failed is not in
    // the list, so it forms no pair.
    for (const SweepRecord& forward : sweeps) {
        if (forward.label.reverse || !forward.figures) continue;
        for (const SweepRecord& reverse : sweeps) {
            if (!reverse.label.reverse || reverse.label.target != forward.label.target || !reverse.figures)
                continue;
            const Figure& back = reverse.figures->pce;
            const Figure& ahead = forward.figures->pce;
            // An undetermined PCE is stored as 0, so the flags must be checked before the values
            // are used. With 20 % reverse and 19 % forward the index is (20 - 19) / 20 = 0.05.
            const auto hi = back.determined && ahead.determined
                                ? Stability::hysteresisIndex(back.value, ahead.value)
                                : std::nullopt;
            writeLine(out, QStringLiteral("Pixel %1: hysteresis index %2")
                               .arg(forward.label.target,
                                    hi ? text::formatDouble(*hi) : QStringLiteral("undetermined")));
        }
    }
}

// Reads one numeric option. An absent option gives the fallback without further checks; an empty
// result means the value was refused and the message already written, so the caller only has to
// return the usage status.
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
                                    {QStringLiteral("help"), QStringLiteral("hysteresis")}, parsed)) {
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
    // Both options are read before either result is tested, so two bad values are reported in one
    // run. Zero illumination is accepted, zero area is not.
    const auto illumination = numberOption(parsed, QStringLiteral("illumination"), 100.0, true, err);
    const auto area = numberOption(parsed, QStringLiteral("area"), 1.0, false, err);
    if (!illumination || !area) return ExitUsage;

    std::vector<JVSweep> sweeps;
    const QString path = parsed.positionals.first();
    // The two summaries run inside this block as well, so an Error thrown while they read further
    // rows also ends in the handler below.
    try {
        // Row by row: a large file takes memory for its numbers only.
        CsvFileReader rows(path);
        QStringList row;
        JVDataParser parser(path);
        for (int r = 0; rows.next(row); ++r) {
            // Only row 0 can divert the file. Otherwise that row must still reach the J-V parser,
            // which is given the rows from 0 on.
            if (r == 0 && isTrackingHeader(row)) return summariseTracking(path, rows, out, err);
            if (r == 0 && row == LifetimeResultFiles::metricHeaders())
                return summariseLifetime(path, rows, out, err);
            parser.add(r, row);
        }
        sweeps = parser.finish();
    } catch (const Error& e) {
        // The message may quote the path or text from the file, so it is made printable before it
        // reaches the terminal.
        writeLine(err, text::printable(e.message()));
        return ExitFailed;
    }

    // Figures as the engine computes them after a sweep (illumination in W/cm²), written
    // through the Metrics file's own table.
    std::vector<SweepRecord> result;
    int failed = 0;
    QString recordName;
    const std::map<QString, std::vector<double>> unread = unreadPointsOf(path, recordName);
    for (JVSweep& sweep : sweeps) {
        // The lookup uses the label exactly as the file holds it, because the record's labels are
        // kept unaltered too. It must come before the label is rewritten as printable text below.
        if (const auto listed = unread.find(sweep.label); listed != unread.end()) {
            if (const int dropped = dropUnreadPoints(sweep, listed->second))
                writeLine(err, QStringLiteral("Pixel %1: %2 without a reading left out (listed in %3)")
                                   .arg(text::printable(sweep.label),
                                        dropped == 1 ? QStringLiteral("1 point")
                                                     : QStringLiteral("%1 points").arg(dropped),
                                        text::printable(recordName)));
        }
        // A label is the file's text: printed as it is, an escape sequence in it would act
        // on the terminal.
        sweep.label = text::printable(sweep.label);
        try {
            // Dropping unread points can leave a sweep with nothing. Throwing here sends it down
            // the same path as a failed calculation: one message, one more failure, and on to the
            // next sweep.
            if (sweep.voltage.empty()) throw ValueError(QStringLiteral("the sweep has no points"));
            // The option is in mW/cm^2 and the calculation takes W/cm^2, so the default 100
            // becomes 0.1.
            const auto metrics = SolarCharacterisation::calculateMetrics(sweep.voltage, sweep.current_density,
                                                                         *illumination / 1000.0, *area);
            SweepRecord figures;
            figures.label = SweepLabel::parse(sweep.label);
            figures.figures = determinedFigures(metrics, sweep.label, err);
            // Added only after the steps above have succeeded, so a sweep that throws leaves no
            // partly filled row in the table.
            result.push_back(figures);
        } catch (const std::exception& e) {
            ++failed;
            // The program's own errors carry their text as a QString; other standard exceptions
            // offer only what(), read here as UTF-8.
            const QString reason = dynamic_cast<const Error*>(&e) ? static_cast<const Error&>(e).message()
                                                                  : QString::fromUtf8(e.what());
            writeLine(err, QStringLiteral("Pixel %1: no figures of merit: %2").arg(sweep.label, reason));
        }
    }
    ColumnTable columns = JVResultFiles::metricsColumns(result);
    padColumns(columns);
    const QByteArray bytes = csvBytes(columns);
    // Written as one counted block, so the line ends made by csvBytes are passed to the stream
    // without another being added.
    out.write(bytes.constData(), bytes.size());
    if (parsed.has(QStringLiteral("hysteresis"))) printHysteresis(result, out);
    out.flush();
    // One failed sweep is enough for the failure status, although the table with the remaining
    // sweeps has already been written. A script should not read status 1 as "no output".
    return failed ? ExitFailed : ExitOk;
}

}  // namespace sunvexa::cli
