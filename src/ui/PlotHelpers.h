// Plot helpers shared by the views and presenters: the indexed hue colour of curves and
// the live feeding of a curve. The number and unit texts they show are in base/NumberText.
#pragma once

#include <QColor>
#include <QString>
#include <QVariant>
#include <cstddef>
#include <functional>

#include "base/LiveSeries.h"

class QCPGraph;

namespace sunvexa {

// Colour number `index` of `hues` evenly spaced hues at full saturation. With more than
// one brightness level (`values` > 1) the index steps through the hues first, then through
// the levels from maxValue down to minValue. One hue gives red (maxValue, 0, 0); two give
// red and cyan.
QColor indexedColour(int index, int hues, int maxValue = 200, int minValue = 100, int values = 1);

// Feeds one curve from successive snapshots of a live (x, y) series pair. A snapshot of
// the series already shown adds only its new tail, so a point costs the same however long
// the curve is; any other data (another series, a shorter one, plain lists) replaces the
// curve. Every point added is also handed to `added` (bounds tracking). The caller
// requests the replot.
class LiveCurve {
public:
    void update(QCPGraph* graph, const QVariant& x, const QVariant& y,
                const std::function<void(double, double)>& added = {});
    // Forgets what the curve shows (after the caller cleared or replaced it).
    void reset();

private:
    Series m_shownX;
    std::size_t m_shown = 0;
};

}  // namespace sunvexa
