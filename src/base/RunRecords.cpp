/*
 * Implements the look-up and clean-up of a sweep's figures of merit and the in-place updating of a
 * run's sweeps and holds. The key list fixes one order, which the positional figure lists here
 * repeat, so a key's index selects its figure. Updates search by identity and overwrite a match
 * where it stands, which keeps measuring order when a record is put again with more points.
 */
#include "base/RunRecords.h"

#include <cmath>
#include <mutex>

#include "base/Errors.h"

namespace sunvexa {

QVariant Figure::toVariant() const { return determined ? QVariant(value) : QVariant(qlonglong(0)); }

const QStringList& MetricMap::keys() {
    static const QStringList k{QStringLiteral("pce"),     QStringLiteral("ff"),    QStringLiteral("jsc"),
                               QStringLiteral("voc"),     QStringLiteral("p_max"), QStringLiteral("p_max_v"),
                               QStringLiteral("p_max_j"), QStringLiteral("shunt"), QStringLiteral("series")};
    return k;
}

std::vector<Figure> MetricMap::inOrder() const {
    return {pce, ff, jsc, voc, p_max, p_max_v, p_max_j, shunt, series};
}

const Figure& MetricMap::operator[](const QString& key) const {
    // Must list the figures in the order of keys(): "jsc" has index 2 and so yields the third
    // pointer.
    const Figure* figures[] = {&pce, &ff, &jsc, &voc, &p_max, &p_max_v, &p_max_j, &shunt, &series};
    const int i = keys().indexOf(key);
    if (i < 0) throw ValueError(QStringLiteral("No figure of merit named \"%1\".").arg(key));
    return *figures[i];
}

MetricMap MetricMap::finiteOnly(QStringList* changed) const {
    MetricMap m = *this;
    Figure* figures[] = {&m.pce,     &m.ff,      &m.jsc,   &m.voc,   &m.p_max,
                         &m.p_max_v, &m.p_max_j, &m.shunt, &m.series};
    for (int i = 0; i < keys().size(); ++i) {
        // Figures already undetermined are skipped, so they are not reported as changed; an
        // infinite shunt becomes 0.0, undetermined, and adds "shunt".
        if (!figures[i]->determined || std::isfinite(figures[i]->value)) continue;
        *figures[i] = Figure::undetermined();
        if (changed) *changed << keys()[i];
    }
    return m;
}

bool MetricMap::operator==(const MetricMap& o) const {
    // A NaN figure makes even a map and its copy unequal, since NaN never equals itself.
    for (const QString& k : keys())
        if (!((*this)[k] == o[k])) return false;
    return true;
}

void registerRunRecordTypes() {
    static std::once_flag once;
    // Concurrent callers wait here until the first has finished registering.
    std::call_once(once, [] {
        registerLiveTypes();
        qRegisterMetaType<SweepLabel>("sunvexa::SweepLabel");
        qRegisterMetaType<SweepRecord>("sunvexa::SweepRecord");
        qRegisterMetaType<StabilisedHold>("sunvexa::StabilisedHold");
        qRegisterMetaType<LifetimePass>("sunvexa::LifetimePass");
        qRegisterMetaType<TrackingPoint>("sunvexa::TrackingPoint");
        qRegisterMetaType<MeasuredRun>("sunvexa::MeasuredRun");
        qRegisterMetaType<RunGap>("sunvexa::RunGap");
    });
}

namespace {
void putSweep(std::vector<SweepRecord>& sweeps, const SweepRecord& sweep) {
    for (SweepRecord& s : sweeps) {
        // Target and direction alone identify a sweep, so forward and reverse sweeps of one target
        // stay separate entries.
        if (s.label.target == sweep.label.target && s.label.reverse == sweep.label.reverse) {
            s = sweep;
            return;
        }
    }
    sweeps.push_back(sweep);
}
}  // namespace

void MeasuredRun::put(const SweepRecord& sweep) { putSweep(sweeps, sweep); }

void LifetimePass::put(const SweepRecord& sweep) { putSweep(sweeps, sweep); }

void MeasuredRun::put(const StabilisedHold& hold) {
    for (StabilisedHold& h : holds) {
        if (h.pixel == hold.pixel) {
            h = hold;
            return;
        }
    }
    holds.push_back(hold);
}

}  // namespace sunvexa
