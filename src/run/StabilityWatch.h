// The stability figures of a Lifetime or Max Power Point run, live: a consumer of the
// run's reports (one registration on the run session) that keeps each pixel label's
// efficiency trace and gives its figures (analysis/StabilityFigures) at any moment, for
// the tabs' tables, the summary file beside the results and the run record. Forward and
// reverse sweeps are separate labels.
//
// Threads: the sink is called on the measurement's thread; figures() and the summary may
// be read from any thread (one mutex).
#pragma once

#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "analysis/StabilityFigures.h"
#include "base/SettingsRecord.h"
#include "models/Callbacks.h"
#include "storage/FileFunctions.h"
#include "storage/RunDetails.h"

namespace sunvexa::run {

class StabilityWatch {
public:
    // Lifetime: the PCE of each pass's completed sweeps (%). Max Power Point: the tracked
    // power over the illumination (%), and its energy yield. Stabilised Current: the power
    // density each pixel gives at the set voltage (mW/cm², the tab has no illumination to
    // make an efficiency of it), over the time since its hold began, and its energy yield.
    enum class Source { LifetimePasses, TrackedPower, StabilisedPower };
    // `illumination` in mW/cm² (the tracked power's efficiency; unused for passes).
    explicit StabilityWatch(Source source, double illumination = 100.0);

    // The watch of a run from its record: a Lifetime run's passes, or a Max Power Point
    // run's tracked power over the illumination of its "JV" section.
    static std::unique_ptr<StabilityWatch> forRun(Source source, const SettingsRecord& record);

    // The consumer to register on the run session.
    Callbacks sink();

    struct LabelFigures {
        QString label;  // "3", "3 Reverse", "Pixel 3", "smu1"
        std::optional<Stability::Figures> figures;
        std::optional<Stability::EnergyYield> energy;  // tracking and stabilised only
        // Tracking only: the mean tracked power against the maximum of the target's
        // initial sweeps (forward or back), in %.
        std::optional<double> trackingVsSweep;
        // Lifetime, on the forward label's row: the pixel's hysteresis index (reverse
        // against forward PCE) in its first and its latest pass with both sweeps.
        std::optional<double> firstHysteresis, lastHysteresis;
    };
    // Every label with a reading, in the order they first came.
    std::vector<LabelFigures> figures() const;
    bool empty() const;

    // The rows of the tabs' tables, as text (the columns of StabilityTable): "Pixel 3 Reverse",
    // E0, burn-in ("none", or "12.5 h, 4.1 %"), Es, T95, T80 (Te80 with " e" while not
    // reached), TS80 (TSe80 likewise), the value at 1000 h (" e": extrapolated) and, for
    // tracking, the energy yield. "–": not reached and no falling trend to extrapolate.
    QList<QStringList> displayRows() const { return displayRows(figures()); }
    QList<QStringList> displayRows(const std::vector<LabelFigures>& figures) const;
    // How a label is shown: "Pixel 3 Reverse" (Lifetime and Stabilised labels are pixel
    // numbers).
    QString shownLabel(const QString& label) const;
    // The unit of the trace's values as the summary heads them: "%" (an efficiency) or
    // "mW/cm^2" (a stabilised power density).
    QString valueUnit() const;
    // Where each label's trace reached 80 % of its start (T80, measured, not
    // extrapolated), for the plots: (hours, "T80 Pixel 3 Reverse").
    QList<QPair<double, QString>> crossingMarks() const { return crossingMarks(figures()); }
    // The same from figures already read (a refresh fits the traces once for both).
    QList<QPair<double, QString>> crossingMarks(const std::vector<LabelFigures>& figures) const;
    // The headers of those rows (with the energy yield for tracking and stabilised runs).
    QStringList displayHeaders() const;

    // Writes the summary beside the run's result files (the record's save folder, named
    // after its device label; a taken name is numbered). Returns the path written; none
    // when no label has figures yet. Throws FileError when it cannot be written.
    std::optional<QString> writeSummary(const SettingsRecord& record) const;

    // The figures as the run record holds them ("stability"): per label its readings, E0,
    // burn-in, Es, each crossing (hours, extrapolated, in a gap) and the value at 1000 h;
    // the energy yield for tracking and stabilised runs, whose values say their unit.
    QJsonArray toJson() const;

    // "<device> Stability Summary.csv".
    static QString summaryFileName(const QString& device);
    // One row per label, units in the headers; a figure past the end of the run or
    // found in a gap is said in the "Notes" column. The run's conditions, when any is
    // given, follow in columns of their own, the same on every row.
    ColumnTable summaryColumns(const RunDetails& details = {}) const;

private:
    void add(const QString& label, double hours, double value, double powerDensity);
    // The hysteresis index of each pixel swept both ways in a pass.
    void notePassHysteresis(const LifetimePass& pass);

    Source m_source;
    double m_illumination;
    mutable std::mutex m_mutex;
    QStringList m_order;
    std::map<QString, Stability::Trace> m_traces;
    std::map<QString, Stability::Trace> m_power;                // mW/cm², tracking and stabilised
    std::map<QString, std::size_t> m_heldReadings;              // stabilised: readings taken per hold
    std::map<QString, double> m_sweepMaximum;                   // mW/cm², of each target's initial sweeps
    std::map<QString, std::pair<double, double>> m_hysteresis;  // forward label: first, latest
};

}  // namespace sunvexa::run
