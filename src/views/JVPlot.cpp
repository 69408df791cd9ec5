/*
 * Adapts the live plot to current-density sweeps: addCurve opens a curve, and updatePlot feeds it.
 */
#include "views/JVPlot.h"

#include "base/SweepLabel.h"

namespace sunvexa {

JVPlot::JVPlot(QWidget* parent)
    : LivePlot({QStringLiteral("Voltage"), QStringLiteral("V"), QStringLiteral("Current Density"),
                QStringLiteral("A.cm<sup>-2</sup>")},
               parent),
      graph_jv(graph) {}

void JVPlot::addCurve(const SweepLabel& label) {
    const bool reverse = label.reverse;
    // Only a forward sweep advances current_pixel, before the pen is made; a reverse sweep keeps
    // the number of the preceding forward one.
    if (!reverse) ++current_pixel;
    startCurve(QStringLiteral("Pixel ") + label.text(),
               QPen(pixelColour(), 2, reverse ? Qt::DashLine : Qt::SolidLine), !reverse);
}

void JVPlot::updatePlot(const SweepRecord& sweep) {
    feed(sweep.voltage, sweep.current_density, sweep.unread);
}

}  // namespace sunvexa
