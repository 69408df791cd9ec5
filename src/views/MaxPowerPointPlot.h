// The tracking history of the Max Power Point tab: power, current density and voltage of
// every measurement target against elapsed time, in three plots whose time axes move
// together, with one legend of the power curves.
#pragma once

#include <QGroupBox>
#include <QMap>
#include <QStringList>
#include <array>
#include <memory>

#include "base/RunRecords.h"
#include "ui/LivePlots.h"
#include "ui/TavrinWidgets.h"
#include "ui/TimeMarks.h"

namespace sunvexa {

class MaxPowerPointPlot : public QGroupBox {
    Q_OBJECT
public:
    explicit MaxPowerPointPlot(QWidget* parent = nullptr);

    // New curves (power, current density, voltage) for the targets, coloured by position;
    // the old ones are dropped.
    void createPlotItems(const QStringList& targets);
    // Empties the plots and the legend, then adds each target's three empty curves.
    void resetPlot(const QStringList& targets);
    // One tracking point of a target: "time" (s, drawn in hours), "p_max", "p_max_j",
    // "p_max_v".
    void updatePlot(const TrackingPoint& point);
    // A gap of the tracking (its times as the points'): every curve breaks at its start.
    void markGap(const RunGap& gap);

    SingleYPlot* graph_mppt;
    // Where each target's tracked efficiency crossed 80 % of its start, on the power plot.
    std::unique_ptr<TimeMarks> crossings;
    SingleYPlot* graph_j;
    SingleYPlot* graph_v;
    QMap<QString, LiveCurve> mppt_curves;
    QMap<QString, LiveCurve> j_curves;
    QMap<QString, LiveCurve> v_curves;

protected:
    void showEvent(QShowEvent* event) override;

    // The view ranges follow the data (until the operator zooms or pans).
    bool followsData() const { return m_follow; }

private:
    void styleAxes();
    void followData();

    std::array<DataBounds, 3> m_bounds{};
    bool m_follow = true;
};

}  // namespace sunvexa
