// The live current-density versus voltage plot of the Characterisation tab: one curve per
// sweep (solid forward, dashed reverse, in the pixel's hue), a legend of the forward
// curves, and a read-out of the pointer position.
#pragma once

#include "base/RunRecords.h"
#include "views/LivePlot.h"

namespace sunvexa {

class JVPlot : public LivePlot {
    Q_OBJECT
public:
    explicit JVPlot(QWidget* parent = nullptr);

    // A new curve that receives the following data ("3" solid, "3 Reverse" dashed).
    void addCurve(const SweepLabel& label);
    // The sweep in progress as it stands: "voltage" and "current_density" series.
    void updatePlot(const SweepRecord& sweep);

    SingleYPlot* graph_jv;
};

}  // namespace sunvexa
