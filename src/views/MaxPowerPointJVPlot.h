// The small plot of the Max Power Point tab's initial sweeps: current density against
// voltage, one solid forward and one dashed reverse curve per measurement target, in the
// target's colour.
#pragma once

#include <QGroupBox>
#include <QMap>
#include <QStringList>

#include "base/RunRecords.h"
#include "ui/LivePlots.h"
#include "ui/TavrinWidgets.h"

namespace sunvexa {

class MaxPowerPointJVPlot : public QGroupBox {
    Q_OBJECT
public:
    explicit MaxPowerPointJVPlot(QWidget* parent = nullptr);

    // New forward and reverse curves for the targets; the old ones are dropped.
    void createPlotItems(const QStringList& targets);
    // Empties every curve (reverse curves stay in the plot, empty without hysteresis).
    void resetPlot();
    // A live sweep map: its "target" names the curve ("... Reverse" the dashed one),
    // "voltage" and "current_density" its points.
    void updatePlot(const SweepRecord& sweep);

    SmallSingleYPlot* graph_jv;
    QMap<QString, LiveCurve> forward_curves;
    QMap<QString, LiveCurve> reverse_curves;

protected:
    void showEvent(QShowEvent* event) override;

private:
    DataBounds m_bounds;  // of every sweep shown this run
};

}  // namespace sunvexa
