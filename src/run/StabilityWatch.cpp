/*
 * Turns the reports of a run into one growing time series per label and, when asked, into
 * degradation figures for tables, plots, CSV and JSON. The source fixed at construction decides
 * which callbacks sink() fills in; these convert times to hours and readings to efficiency or
 * power density, and pass them to add(). figures() takes a snapshot of the traces and fits it, so
 * every call refits and two calls during a run can differ. writeSummary and toJson take a fresh
 * snapshot each, while displayRows and crossingMarks can work from figures the caller already
 * holds. One non-recursive mutex guards the maps and the label order that both sides share, so
 * code holding it must not call add() or figures().
 */
#include "run/StabilityWatch.h"

#include <QDir>
#include <QJsonObject>
#include <cmath>
#include <utility>

#include "storage/ResultFileWriter.h"

namespace sunvexa::run {

StabilityWatch::StabilityWatch(Source source, double illumination)
    : m_source(source), m_illumination(illumination) {}

std::unique_ptr<StabilityWatch> StabilityWatch::forRun(Source source, const SettingsRecord& record) {
    // A stabilised run's trace is a power density: no illumination is needed (or kept).
    if (source == Source::StabilisedPower) return std::make_unique<StabilityWatch>(source);
    // The illumination read here matters to tracked power only, where it turns power into
    // efficiency and sweep efficiency back into power. A pass brings its efficiency ready made.
    return std::make_unique<StabilityWatch>(
        source, record.section(QStringLiteral("JV")).toDouble(QStringLiteral("illumination")));
}

// Appends one sample to the label's trace and, except for Lifetime passes, the matching power to a
// second trace with the same hours. Both go in under one lock, so a reader can't find a label
// whose power trace is missing or shorter.
void StabilityWatch::add(const QString& label, double hours, double value, double powerDensity) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // This test has to come before the lookup below: operator[] creates the entry, after which the
    // label would look known and never enter m_order. The list is needed because the map sorts by
    // text, while the rows follow order of arrival.
    if (!m_traces.count(label)) m_order << label;
    Stability::Trace& trace = m_traces[label];
    trace.hours.push_back(hours);
    trace.values.push_back(value);
    if (m_source != Source::LifetimePasses) {
        Stability::Trace& power = m_power[label];
        power.hours.push_back(hours);
        power.values.push_back(powerDensity);
    }
}

// The callbacks hold a bare `this`, so the watch must outlive the run that calls them. Each source
// fills in only the reports it needs and leaves the others unset.
Callbacks StabilityWatch::sink() {
    Callbacks c;
    if (m_source == Source::LifetimePasses) {
        c.pass_callback = [this](const LifetimePass& pass) {
            for (const SweepRecord& sweep : pass.sweeps) {
                // Only a completed sweep has figures; a pass without a reading for a
                // label leaves that label's trace without a sample, never a 0.
                if (!sweep.figures || !sweep.time || !sweep.figures->pce.determined) continue;
                // Sweep times are in seconds, so 5400 becomes 1.5 h. The label's text keeps
                // forward and reverse sweeps in separate traces. The NaN is only a filler, since
                // add() stores no power for this source.
                add(sweep.label.text(), *sweep.time / 3600.0, sweep.figures->pce.value, std::nan(""));
            }
            // Runs once per pass, after the loop, because the index needs both directions of a
            // pixel and a single sweep can't give it.
            notePassHysteresis(pass);
        };
    } else if (m_source == Source::StabilisedPower) {
        // Each report holds the pixel's whole hold so far: only the readings not yet seen
        // are added. The power the cell gives is -V J (a generating cell's current density
        // is negative), in mW/cm².
        c.hold_callback = [this](const StabilisedHold& hold) {
            const QString label = QString::number(hold.pixel);
            std::size_t from = 0;
            {
                // The lock covers only this exchange and is released before the loop, because
                // add() takes the same mutex and would deadlock.
                std::lock_guard<std::mutex> lock(m_mutex);
                // Stores the new length and returns the old one, which starts at 0 for a new
                // pixel. With 10 readings already taken and a report of 13, `from` is 10 and only
                // indexes 10 to 12 are added.
                from = std::exchange(m_heldReadings[label], hold.time.size());
            }
            for (std::size_t i = from; i < hold.time.size(); ++i) {
                // Volts times A/cm² gives W/cm², and the factor 1000 makes it mW/cm²: 0.9 V at
                // -0.020 A/cm² is 18. The same number serves as the trace's value and as the power
                // behind the energy yield.
                const double mw = -hold.voltage[i] * hold.current_density[i] * 1000.0;
                add(label, hold.time[i] / 3600.0, mw, mw);
            }
        };
    } else {
        c.tracking_callback = [this](const TrackingPoint& point) {
            const double mw = point.p_max * 1000.0;
            // For example, 0.018 W/cm² is 18 mW/cm², or 18 % under 100 mW/cm² and 36 % under 50.
            // Without a positive illumination the efficiency is NaN instead of a division by zero,
            // while the power is still stored for the energy yield.
            const double efficiency = m_illumination > 0.0 ? mw / m_illumination * 100.0 : std::nan("");
            add(point.target, point.time / 3600.0, efficiency, mw);
        };
        // The initial sweeps' maximum power density (its efficiency times the light).
        c.sweep_end_callback = [this](const SweepRecord& sweep) {
            if (!sweep.figures || !sweep.figures->pce.determined) return;
            // Reverses the efficiency formula: 20 % under 100 mW/cm² is 20 mW/cm². The sweep's
            // target, without its direction, is the key, so forward and reverse compete for one
            // maximum, and figures() finds it under the label the tracking points use.
            const double mw = sweep.figures->pce.value / 100.0 * m_illumination;
            std::lock_guard<std::mutex> lock(m_mutex);
            // A new target starts at 0, so a sweep with negative power can't become the maximum,
            // and figures() reads 0 as having no sweep to compare with.
            double& best = m_sweepMaximum[sweep.label.target];
            best = std::max(best, mw);
        };
    }
    return c;
}

void StabilityWatch::notePassHysteresis(const LifetimePass& pass) {
    // Returns the efficiency of the first sweep in this pass with the same target and direction
    // and a determined result. Unfinished or undetermined sweeps are passed over, so the pair is
    // built from usable values only.
    const auto pceOf = [&pass](const SweepLabel& label) -> std::optional<double> {
        for (const SweepRecord& sweep : pass.sweeps)
            if (sweep.label.target == label.target && sweep.label.reverse == label.reverse && sweep.figures &&
                sweep.figures->pce.determined)
                return sweep.figures->pce.value;
        return std::nullopt;
    };
    for (const SweepRecord& sweep : pass.sweeps) {
        // Each pair is handled from its forward sweep, which files the index under the forward
        // label; taking the reverse sweep too would compute the same pair again.
        if (sweep.label.reverse) continue;
        const auto forward = pceOf(sweep.label), back = pceOf(SweepLabel::back(sweep.label.target));
        if (!forward || !back) continue;
        // The argument order matters: reverse comes first, then forward. When no index comes back,
        // the pair kept from earlier passes stays as it was.
        const auto hi = Stability::hysteresisIndex(*back, *forward);
        if (!hi) continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        const QString label = sweep.label.text();
        const auto known = m_hysteresis.find(label);
        // The first index found fills both places, and later ones replace only the second. Passes
        // giving 0.05, 0.08 and 0.11 leave 0.05 and 0.11.
        if (known == m_hysteresis.end())
            m_hysteresis.emplace(label, std::make_pair(*hi, *hi));
        else
            known->second.second = *hi;
    }
}

bool StabilityWatch::empty() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_order.isEmpty();
}

std::vector<StabilityWatch::LabelFigures> StabilityWatch::figures() const {
    // The traces are copied under the lock and read outside it, so the measurement's
    // thread is never held up by the fitting.
    struct Copy {
        QString label;
        Stability::Trace trace, power;
        std::optional<std::pair<double, double>> hysteresis;
        double sweepMaximum = 0.0;
    };
    std::vector<Copy> copies;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const QString& label : m_order) {
            // at() finds every label in m_order, because add() creates the trace under the same
            // lock that lists the label. The same holds for the power trace two lines down.
            Copy c{label, m_traces.at(label), {}, std::nullopt, 0.0};
            if (const auto hi = m_hysteresis.find(label); hi != m_hysteresis.end()) c.hysteresis = hi->second;
            if (m_source != Source::LifetimePasses) c.power = m_power.at(label);
            if (const auto sweep = m_sweepMaximum.find(label); sweep != m_sweepMaximum.end())
                c.sweepMaximum = sweep->second;
            copies.push_back(std::move(c));
        }
    }
    std::vector<LabelFigures> out;
    for (const Copy& c : copies) {
        LabelFigures f{c.label,     Stability::figuresOf(c.trace), std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt};
        if (c.hysteresis) {
            f.firstHysteresis = c.hysteresis->first;
            f.lastHysteresis = c.hysteresis->second;
        }
        // Has to be filled in before the tracking comparison below, which reads the yield from
        // `f.energy`.
        if (m_source != Source::LifetimePasses) f.energy = Stability::energyYieldOf(c.power);
        // For example, 1800 Wh/m² over 10 measured hours averages 180 W/m², which is 18 mW/cm²;
        // against a sweep maximum of 20 the result is 90 %. Without a usable sweep or any measured
        // time the ratio stays empty.
        if (m_source == Source::TrackedPower) {
            // The yield's mean power (Wh/m² per hour, 10 W/m² per mW/cm²) against the sweep's.
            if (c.sweepMaximum > 0.0 && f.energy->measuredHours > 0.0)
                f.trackingVsSweep =
                    f.energy->whPerM2 / f.energy->measuredHours / 10.0 / c.sweepMaximum * 100.0;
        }
        out.push_back(f);
    }
    return out;
}

std::optional<QString> StabilityWatch::writeSummary(const SettingsRecord& record) const {
    ColumnTable columns = summaryColumns(RunDetails::of(record));
    // Every column starts with its header cell, so a length of 1 means that no label has figures
    // yet, and no file is written.
    if (columns.isEmpty() || columns.front().size() < 2) return std::nullopt;
    const QString path = QDir(ResultFileWriter::saveFolder(record))
                             .filePath(summaryFileName(ResultFileWriter::deviceLabel(record)));
    // Returns the path saveToCsv reports and not `path`, since a name already taken is numbered.
    return saveToCsv(columns, path);
}

QJsonArray StabilityWatch::toJson() const {
    // A crossing that was not found is written as null, so its key is present for every label. The
    // energy yield, unit, sweep ratio and hysteresis keys further down are left out where they
    // don't apply.
    const auto crossing = [](const std::optional<Stability::Crossing>& c) -> QJsonValue {
        if (!c) return QJsonValue::Null;
        return QJsonObject{{QStringLiteral("hours"), c->hours},
                           {QStringLiteral("extrapolated"), c->extrapolated},
                           {QStringLiteral("in_gap"), c->inGap}};
    };
    QJsonArray out;
    for (const LabelFigures& row : figures()) {
        // A label can have readings and still no figures, so the array may be shorter than the
        // list of labels.
        if (!row.figures) continue;
        const Stability::Figures& f = *row.figures;
        QJsonObject o{{QStringLiteral("label"), row.label},
                      {QStringLiteral("readings"), f.samples},
                      {QStringLiteral("e0"), f.e0},
                      {QStringLiteral("burn_in"),
                       f.burnIn ? QJsonValue(QJsonObject{{QStringLiteral("end_hours"), f.burnIn->endHours},
                                                         {QStringLiteral("loss_percent"), f.burnIn->loss}})
                                : QJsonValue(QJsonValue::Null)},
                      {QStringLiteral("es"), f.es},
                      {QStringLiteral("t95"), crossing(f.t95)},
                      {QStringLiteral("t80"), crossing(f.t80)},
                      {QStringLiteral("ts95"), crossing(f.ts95)},
                      {QStringLiteral("ts80"), crossing(f.ts80)},
                      {QStringLiteral("te80"), crossing(f.te80)},
                      {QStringLiteral("tse80"), crossing(f.tse80)},
                      {QStringLiteral("at_1000_hours"),
                       QJsonObject{{QStringLiteral("value"), *f.at1000},
                                   {QStringLiteral("extrapolated"), f.at1000Extrapolated}}}};
        if (row.energy)
            o.insert(QStringLiteral("energy_yield"),
                     QJsonObject{{QStringLiteral("wh_per_m2"), row.energy->whPerM2},
                                 {QStringLiteral("wh_per_m2_per_day"), row.energy->perDay},
                                 {QStringLiteral("hours"), row.energy->measuredHours}});
        if (m_source == Source::StabilisedPower) o.insert(QStringLiteral("unit"), valueUnit());
        if (row.trackingVsSweep) o.insert(QStringLiteral("tracking_vs_sweep_percent"), *row.trackingVsSweep);
        // figures() sets the first and last index together, so testing the first also covers the
        // last.
        if (row.firstHysteresis)
            o.insert(QStringLiteral("hysteresis_index"),
                     QJsonObject{{QStringLiteral("first_pass"), *row.firstHysteresis},
                                 {QStringLiteral("last_pass"), *row.lastHysteresis}});
        out.append(o);
    }
    return out;
}

QString StabilityWatch::summaryFileName(const QString& device) {
    return device + QStringLiteral(" Stability Summary.csv");
}

namespace {

// A missing value becomes an empty cell, not a 0 that would read as a measured result, and the
// cells after it keep their columns.
Cell hoursCell(const std::optional<Stability::Crossing>& c) { return c ? Cell(c->hours) : Cell(); }
Cell valueCell(const std::optional<double>& v) { return v ? Cell(*v) : Cell(); }

// What a reader must know about the row's figures: those extrapolated past the end of
// the run, and crossings that lie in a gap.
QString notesOf(const Stability::Figures& f) {
    QStringList notes;
    // The two conditions are tested separately, so one crossing can leave two notes. A row might
    // read "Te80 extrapolated; smoothed".
    const auto note = [&](const char* name, const std::optional<Stability::Crossing>& c) {
        if (c && c->extrapolated) notes << QStringLiteral("%1 extrapolated").arg(QLatin1String(name));
        if (c && c->inGap) notes << QStringLiteral("%1 in a gap").arg(QLatin1String(name));
    };
    note("T95", f.t95);
    note("T80", f.t80);
    note("TS95", f.ts95);
    note("TS80", f.ts80);
    note("Te80", f.te80);
    note("TSe80", f.tse80);
    if (f.at1000Extrapolated) notes << QStringLiteral("value at 1000 h extrapolated");
    if (f.smoothed) notes << QStringLiteral("smoothed");
    return notes.join(QStringLiteral("; "));
}

}  // namespace

QString StabilityWatch::shownLabel(const QString& label) const {
    // Lifetime and stabilised labels are pixel numbers ("3 Reverse"); tracking targets are
    // named already.
    return m_source == Source::TrackedPower ? label : QStringLiteral("Pixel ") + label;
}

QString StabilityWatch::valueUnit() const {
    return m_source == Source::StabilisedPower ? QStringLiteral("mW/cm^2") : QStringLiteral("%");
}

QList<QPair<double, QString>> StabilityWatch::crossingMarks(const std::vector<LabelFigures>& figures) const {
    QList<QPair<double, QString>> marks;
    // Only t80 is marked. A label that has just the extrapolated te80 gets no mark, although
    // displayRows shows that value in its T80 column.
    for (const LabelFigures& row : figures)
        if (row.figures && row.figures->t80)
            marks << qMakePair(row.figures->t80->hours, QStringLiteral("T80 ") + shownLabel(row.label));
    return marks;
}

// The order here must match the cells displayRows builds, since nothing but position links them.
// The optional yield column appears for the sources whose rows carry an energy yield.
QStringList StabilityWatch::displayHeaders() const {
    const QString unit =
        m_source == Source::StabilisedPower ? QStringLiteral("mW/cm\u00b2") : QStringLiteral("%");
    QStringList h{QStringLiteral("Pixel"),    QStringLiteral("E0 (%1)").arg(unit),
                  QStringLiteral("Burn-in"),  QStringLiteral("Es (%1)").arg(unit),
                  QStringLiteral("T95 (h)"),  QStringLiteral("T80 (h)"),
                  QStringLiteral("TS80 (h)"), QStringLiteral("1000 h (%1)").arg(unit)};
    if (m_source != Source::LifetimePasses) h << QStringLiteral("Yield (Wh/m\u00b2)");
    return h;
}

QList<QStringList> StabilityWatch::displayRows(const std::vector<LabelFigures>& figures) const {
    const auto number = [](double v, int decimals) { return QString::number(v, 'f', decimals); };
    // One decimal, with " e" when the crossing itself is flagged as extrapolated: 812.34 h becomes
    // "812.3 e".
    const auto crossing = [&](const std::optional<Stability::Crossing>& c) {
        if (!c) return QStringLiteral("–");
        return number(c->hours, 1) + (c->extrapolated ? QStringLiteral(" e") : QString());
    };
    QList<QStringList> rows;
    for (const LabelFigures& row : figures) {
        if (!row.figures) continue;
        const Stability::Figures& f = *row.figures;
        // The T80 and TS80 cells prefer t80 and ts80 and fall back to te80 and tse80, so one
        // column serves both cases. T95 has no such fallback and shows a dash when it is absent.
        QStringList cells{
            shownLabel(row.label),
            number(f.e0, 2),
            f.burnIn
                ? QStringLiteral("%1 h, %2 %").arg(number(f.burnIn->endHours, 1), number(f.burnIn->loss, 1))
                : QStringLiteral("none"),
            number(f.es, 2),
            crossing(f.t95),
            crossing(f.t80 ? f.t80 : f.te80),
            crossing(f.ts80 ? f.ts80 : f.tse80),
            number(*f.at1000, 2) + (f.at1000Extrapolated ? QStringLiteral(" e") : QString())};
        if (row.energy) cells << number(row.energy->whPerM2, 1);
        rows << cells;
    }
    return rows;
}

// Builds the table column by column, with headers first and then one cell per label. Headers and
// cells are listed separately, so a column added to one must be added to the other at the same
// place and under the same condition.
ColumnTable StabilityWatch::summaryColumns(const RunDetails& details) const {
    const bool tracking = m_source == Source::TrackedPower;
    const bool stabilised = m_source == Source::StabilisedPower;
    const QString unit = valueUnit();
    QStringList headers{QStringLiteral("Pixel"),
                        QStringLiteral("Readings"),
                        QStringLiteral("E0 (%1)").arg(unit),
                        QStringLiteral("Burn-in End (h)"),
                        QStringLiteral("Burn-in Loss (% of E0)"),
                        QStringLiteral("Es (%1)").arg(unit),
                        QStringLiteral("T95 (h)"),
                        QStringLiteral("T80 (h)"),
                        QStringLiteral("TS95 (h)"),
                        QStringLiteral("TS80 (h)"),
                        QStringLiteral("Te80 (h)"),
                        QStringLiteral("TSe80 (h)"),
                        stabilised ? QStringLiteral("Power at 1000 h (mW/cm^2)")
                                   : QStringLiteral("Efficiency at 1000 h (%)")};
    // Without run details there are 17 columns for tracking (13 shared, two for the yield, the
    // sweep ratio and the notes) and 16 for each of the other two sources.
    if (tracking || stabilised)
        headers << QStringLiteral("Energy Yield (Wh/m^2)")
                << QStringLiteral("Energy Yield per 24 h (Wh/m^2)");
    if (tracking)
        headers << QStringLiteral("Tracked / Initial Sweep Maximum (%)");
    else if (!stabilised)
        headers << QStringLiteral("Hysteresis Index, First Pass")
                << QStringLiteral("Hysteresis Index, Last Pass");
    headers << QStringLiteral("Notes");
    if (!details.empty()) headers << RunDetails::labels();
    ColumnTable columns;
    for (const QString& h : headers) columns.push_back(Column{Cell(h)});
    for (const LabelFigures& row : figures()) {
        if (!row.figures) continue;
        const Stability::Figures& f = *row.figures;
        QVector<Cell> cells{Cell(row.label),
                            Cell(static_cast<long long>(f.samples)),
                            Cell(f.e0),
                            f.burnIn ? Cell(f.burnIn->endHours) : Cell(),
                            f.burnIn ? Cell(f.burnIn->loss) : Cell(),
                            Cell(f.es),
                            hoursCell(f.t95),
                            hoursCell(f.t80),
                            hoursCell(f.ts95),
                            hoursCell(f.ts80),
                            hoursCell(f.te80),
                            hoursCell(f.tse80),
                            valueCell(f.at1000)};
        // The yield is read without a test because figures() fills it in for exactly these two
        // sources.
        if (tracking || stabilised) cells << Cell(row.energy->whPerM2) << Cell(row.energy->perDay);
        if (tracking)
            cells << valueCell(row.trackingVsSweep);
        else if (!stabilised)
            cells << valueCell(row.firstHysteresis) << valueCell(row.lastHysteresis);
        cells << Cell(notesOf(f));
        if (!details.empty())
            for (const QString& condition : details.values()) cells << Cell(condition);
        // Cells are matched to columns by index alone, so each row must have as many cells as
        // there are headers: one too many would run past the last column, and one too few would
        // leave columns of unequal length.
        for (int i = 0; i < cells.size(); ++i) columns[i].push_back(cells[i]);
    }
    return columns;
}

}  // namespace sunvexa::run
