// A live plot of one quantity against another: a framed plot with a legend in its top
// left corner, one curve per pixel in the indexed hues of the run, and a read-out of the
// pointer position over its bottom right corner. The tab plots derive from it and decide
// how their curves are named and drawn.
//
// Live data arrives as O(1) snapshots of growing series; feeding a curve appends only the
// points it does not have yet, keeps the data bounds incrementally and replots through
// the plot's coalescing timer, so the cost of a point does not grow with the length of
// the run. The view range follows the data until the operator zooms or drags; a double
// click, "Automatic range" or resetView gives it back. An axis fixed from the context
// menu keeps its range.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPen>
#include <QVector>

#include "base/LiveSeries.h"
#include "ui/LivePlots.h"
#include "ui/TavrinWidgets.h"

class QCPGraph;

namespace sunvexa {

class LivePlot : public QGroupBox {
    Q_OBJECT
public:
    struct Axes {
        QString xLabel, xUnit, yLabel, yUnit;
        int readoutSpacing = 0;  // between the read-out's labels
    };
    LivePlot(const Axes& axes, QWidget* parent = nullptr);

    // Removes every curve and legend entry; the next run has `pixelCount` pixels.
    void resetPlot(int pixelCount);
    // The view range follows the data again, undoing the operator's zoom or pan.
    void resetView();
    // The pointer position [x, y] in data coordinates, shown at 4 significant digits.
    void updateLabels(const QVector<double>& coordinates);

    bool followsData() const { return m_autoRange; }

    SingleYPlot* graph;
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

protected:
    // The colour of the current pixel's curves.
    QColor pixelColour() const;
    // A new active curve named `name`, listed in the legend when asked.
    QCPGraph* startCurve(const QString& name, const QPen& pen, bool inLegend);
    // The active curve's data as it stands: its x and y series, without the points at
    // the indices in `without` (points without a reading).
    void feed(const Series& x, const Series& y, const std::vector<int>& without = {});
    void showEvent(QShowEvent* event) override;

private:
    void applyAutoRange();
    void stopFollowing();

    Axes m_axes;
    LiveCurve m_active;  // feeds active_curve
    DataBounds m_bounds;
    bool m_autoRange = true;
};

}  // namespace sunvexa
