// The live current-density versus voltage plot of the Characterisation tab: one curve per
// sweep (solid forward, dashed reverse, in the pixel's hue), a legend of the forward
// curves, and a read-out of the pointer position.
//
// Live data arrives as O(1) snapshots of growing series; updatePlot appends only the
// points the curve does not have yet, keeps the data bounds incrementally and replots
// through the plot's coalescing timer, so the cost of a point does not grow with the
// length of the run.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QVector>

#include "base/LiveSeries.h"
#include "ui/PlotHelpers.h"
#include "ui/TavrinWidgets.h"

class QCPGraph;

namespace sunvexa {

class JVPlot : public QGroupBox {
    Q_OBJECT
public:
    explicit JVPlot(QWidget* parent = nullptr);

    // Removes every curve and legend entry; the next run has `pixelCount` pixels.
    void resetPlot(int pixelCount);
    // The view range follows the data again, undoing the operator's zoom or pan.
    void resetView();
    // A new curve that receives the following data ("3" solid, "3 Reverse" dashed).
    void addCurve(const QString& label);
    // The sweep in progress as it stands: "voltage" and "current_density" series.
    void updatePlot(const DataMap& pixelMap);
    // The pointer position [x, y] in data coordinates.
    void updateLabels(const QVector<double>& coordinates);

    SingleYPlot* graph_jv;
    const int max_colour = 200;
    const int min_colour = 100;
    int pixel_total = 0;
    int current_pixel = -1;
    QCPGraph* active_curve = nullptr;

    // Cursor read-out.
    QLabel* x_value;
    QLabel* x_unit;
    QLabel* y_value;
    QLabel* y_unit;

    bool followsData() const { return m_autoRange; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyAutoRange();
    void stopFollowing();
    void extendBounds(double x, double y);

    // What active_curve already holds of the series it is fed from.
    LiveCurve m_feed;
    bool m_autoRange = true;
    bool m_haveBounds = false;
    double m_xMin = 0, m_xMax = 0, m_yMin = 0, m_yMax = 0;
};

}  // namespace sunvexa
