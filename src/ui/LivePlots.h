// Live curves, data bounds and linked time axes of the tab plots: one way to feed a curve,
// one range rule and one link for every live plot.
//
// LiveCurve feeds a plot curve from O(1) snapshots of growing series: each call appends
// only the points the curve does not have yet, so the cost of a point does not grow with
// the length of the run. Replotting goes through the plot's coalescing timer.
#pragma once

#include <qcustomplot.h>

#include <QList>
#include <QVariant>
#include <cstddef>
#include <functional>
#include <vector>

#include "base/LiveSeries.h"

namespace sunvexa {

class LiveCurve {
public:
    // Called with every point added to the curve (bounds tracking).
    using Added = std::function<void(double, double)>;

    LiveCurve() = default;
    explicit LiveCurve(QCPGraph* graph) : m_graph(graph) {}

    QCPGraph* graph() const { return m_graph; }
    // Shows the snapshots: a snapshot of the series already shown appends its new tail,
    // any other replaces the curve. The points at the indices in `without` (ascending:
    // points without a reading, whose place the series keep) are not drawn. Returns the
    // number of points added.
    std::size_t feed(const Series& x, const Series& y, const std::vector<int>& without,
                     const Added& added = {});
    std::size_t feed(const Series& x, const Series& y, const Added& added = {}) {
        return feed(x, y, {}, added);
    }
    // One more point (a tracking point, a reading). Points of a kit plot's curve go
    // through its normaliser, so they arrive normalised while the plot is.
    void append(double x, double y);
    // Empties the curve and forgets what it was fed from.
    void clear();

private:
    QCPGraph* m_graph = nullptr;
    Series m_shownX;
    std::size_t m_shown = 0;
};

// A break in a curve at `x` (a gap of the run: the instrument did not answer): a point
// without a value, so no line is drawn across the gap. A curve without points has nothing
// to break and is left alone.
void breakCurve(QCPGraph* graph, double x);

// The range that shows [lo, hi] with a small margin; a single value gets a small span.
QCPRange paddedRange(double lo, double hi);

// The extent of a plot's data, widened point by point (finite points only), so that
// following the data costs the same at any length of run; its ranges show it with the
// margin of paddedRange.
struct DataBounds {
    bool valid = false;
    double xMin = 0, xMax = 0, yMin = 0, yMax = 0;

    void add(double x, double y);
    QCPRange xRange() const { return paddedRange(xMin, xMax); }
    QCPRange yRange() const { return paddedRange(yMin, yMax); }
};

// Links the x (time) axes of a stack of plots (one above the other) so that zooming or
// panning one moves the others, and aligns their plot areas: each takes the left and right
// margins the widest of them needs, so one time sits at the same horizontal place in all.
void linkXAxes(const QList<QCustomPlot*>& plots);

// Draws a marker on every point of a curve besides its line, so that a curve of a single
// point (the first pass, a run cut short) shows.
void markEveryPoint(QCPGraph* graph);

}  // namespace sunvexa
