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
#include "base/RunRecords.h"

namespace sunvexa::SolarCharacterisation {

// The figures of merit (base/RunRecords.h), under this calculation's names.
using Figure = sunvexa::Figure;
using MetricMap = sunvexa::MetricMap;

// The whole calculation. The sequences are in recording order (ascending or descending
// voltage) and of equal, non-zero length; otherwise ValueError. A fit window whose
// voltages are all equal cannot be fitted and throws ValueError. An illumination of 0
// gives pce 0.
MetricMap calculateMetrics(const std::vector<double>& voltage, const std::vector<double>& current_density,
                           double illumination, double pixel_area);

// The first voltage must not be above the last. Return (jsc, shunt) and (voc, series).
std::pair<Figure, Figure> calculateJscRsh(const std::vector<double>& voltage,
                                          const std::vector<double>& current_density);
std::pair<Figure, Figure> calculateVocRs(const std::vector<double>& voltage,
                                         const std::vector<double>& current_density);

}  // namespace sunvexa::SolarCharacterisation
