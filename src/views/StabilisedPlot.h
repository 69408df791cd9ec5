// The live current density versus time plot of the Stabilised Current tab: one solid
// curve per pixel in the run's hues, named "Pixel N" in measuring order and listed in the
// legend, and a read-out of the pointer position.
#pragma once

#include "base/RunRecords.h"
#include "views/LivePlot.h"

namespace sunvexa {

class StabilisedPlot : public LivePlot {
    Q_OBJECT
public:
    explicit StabilisedPlot(QWidget* parent = nullptr);

    // A new curve for the pixel that begins.
    void addCurve(const SweepLabel& pixel);
    // The pixel's entry as it stands: "time" and "current_density" series.
    void updatePlot(const StabilisedHold& hold);
    // A gap of the run (seconds from its start) in the pixel being held: its curve breaks
    // at the gap's start in the hold's time.
    void markGap(const RunGap& gap);

    SingleYPlot* graph_stabilised;

private:
    double m_holdBegan = 0.0;  // the hold shown last, from the run's start
};

}  // namespace sunvexa
