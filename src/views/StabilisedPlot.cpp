/*
 * Draws each pixel's hold as its own curve against the hold's time, and moves run-time gaps onto
 * that axis using the start kept from the last update.
 */
#include "views/StabilisedPlot.h"

namespace sunvexa {

StabilisedPlot::StabilisedPlot(QWidget* parent)
    : LivePlot({QStringLiteral("Time"), QStringLiteral("s"), QStringLiteral("Current Density"),
                QStringLiteral("A.cm<sup>-2</sup>"), 1},
               parent),
      graph_stabilised(graph) {}

void StabilisedPlot::addCurve(const SweepLabel& pixel) {
    ++current_pixel;
    markEveryPoint(
        startCurve(QStringLiteral("Pixel ") + pixel.text(), QPen(pixelColour(), 2, Qt::SolidLine), true));
}

void StabilisedPlot::updatePlot(const StabilisedHold& hold) {
    m_holdBegan = hold.began;
    feed(hold.time, hold.current_density);
}

void StabilisedPlot::markGap(const RunGap& gap) {
    // With a hold begun at 120 s, a gap from 150 s breaks the curve at 30 s.
    breakCurve(active_curve, gap.from - m_holdBegan);
    graph->requestReplot();
}

}  // namespace sunvexa
