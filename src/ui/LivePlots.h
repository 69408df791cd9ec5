// Live curves and linked time axes of the Max Power Point plots (one point at a time, kept
// apart from ui/PlotHelpers's LiveCurve, which takes whole snapshots as variants).
//
// TrackingCurve feeds a plot curve from O(1) snapshots of growing series: each call appends
// only the points the curve does not have yet, so the cost of a point does not grow with
// the length of the run. Replotting goes through the plot's coalescing timer.
#pragma once

#include <qcustomplot.h>

#include <QList>
#include <cstddef>

#include "base/LiveSeries.h"

namespace sunvexa {

class TrackingCurve {
public:
    TrackingCurve() = default;
    explicit TrackingCurve(QCPGraph* graph) : m_graph(graph) {}

    QCPGraph* graph() const { return m_graph; }
    // Shows the snapshots: a snapshot of the series already shown appends its new tail,
    // any other replaces the curve. Returns the number of points added.
    std::size_t feed(const Series& x, const Series& y);
    // One more point (a tracking point, a reading).
    void append(double x, double y);
    // Empties the curve and forgets what it was fed from.
    void clear();

private:
    QCPGraph* m_graph = nullptr;
    Series m_shownX;
    std::size_t m_shown = 0;
};

// The range that shows [lo, hi] with a small margin; a single value gets a small span.
QCPRange paddedRange(double lo, double hi);

// Links the x (time) axes of the plots so that zooming or panning one moves the others.
void linkXAxes(const QList<QCustomPlot*>& plots);

}  // namespace sunvexa
