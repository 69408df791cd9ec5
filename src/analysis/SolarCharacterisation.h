// Figures of merit of one current-voltage sweep of a solar cell: short-circuit current
// density, open-circuit voltage, fill factor, efficiency, maximum power point, shunt and
// series resistance. Pure calculation (Eigen least squares), no state.
//
// Units: volts, A/cm², W/cm² (illumination), cm² (pixel area). A generating cell has
// negative current density between 0 V and the open-circuit voltage.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

#include "base/LiveSeries.h"

namespace sunvexa::SolarCharacterisation {

// One figure. A figure that could not be determined is the integer 0 (written "0" in
// files, where a computed zero is "0.0").
struct Figure {
    double value = 0.0;
    bool determined = true;

    static Figure undetermined() { return Figure{0.0, false}; }
    operator double() const { return value; }
    // qlonglong 0 when undetermined, else the double.
    QVariant toVariant() const;
    bool operator==(const Figure& o) const { return value == o.value && determined == o.determined; }
};

// The metric map, keys in this order: pce, ff, jsc, voc, p_max, p_max_v, p_max_j,
// shunt, series.
struct MetricMap {
    Figure pce, ff, jsc, voc, p_max, p_max_v, p_max_j, shunt, series;

    static const QStringList& keys();
    // The figure under a key; throws ValueError for an unknown key.
    const Figure& operator[](const QString& key) const;
    // The keys in order with Figure::toVariant values.
    DataMap toMap() const;
    // The same figures with every one that has no finite value (a flat fit gives an
    // infinite resistance, points near the limits of a double overflow) made undetermined,
    // so no result holds "inf" or "nan"; the keys changed are added to *changed.
    MetricMap finiteOnly(QStringList* changed = nullptr) const;
    bool operator==(const MetricMap& o) const;
};

// The whole calculation. The sequences are in recording order (ascending or descending
// voltage) and of equal, non-zero length; otherwise ValueError. A fit window whose
// voltages are all equal cannot be fitted and throws ValueError. An illumination of 0
// gives pce 0.
MetricMap calculateMetrics(const std::vector<double>& voltage, const std::vector<double>& current_density,
                           double illumination, double pixel_area);
// The same, reading the Series (or numeric lists) under "voltage" and "current_density".
MetricMap calculateMetrics(const DataMap& sweep, double illumination, double pixel_area);

// The first voltage must not be above the last. Return (jsc, shunt) and (voc, series).
std::pair<Figure, Figure> calculateJscRsh(const std::vector<double>& voltage,
                                          const std::vector<double>& current_density);
std::pair<Figure, Figure> calculateVocRs(const std::vector<double>& voltage,
                                         const std::vector<double>& current_density);

}  // namespace sunvexa::SolarCharacterisation
