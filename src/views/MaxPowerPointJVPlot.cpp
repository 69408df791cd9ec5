/*
 * Shows the initial sweeps as a forward and a reverse curve per target. createPlotItems stores
 * both curves under the plain target name in two maps, and updatePlot picks the map by the sweep's
 * direction. It must run before sweeps arrive, since a sweep of an unknown target is ignored. All
 * curves share one set of bounds.
 */
#include "views/MaxPowerPointJVPlot.h"

#include <QGridLayout>

#include "base/SweepLabel.h"
#include "ui/PlotHelpers.h"

namespace sunvexa {

namespace {
const QColor kFrame(0x15, 0x16, 0x17);
}  // namespace

MaxPowerPointJVPlot::MaxPowerPointJVPlot(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    graph_jv =
        new SmallSingleYPlot(QStringLiteral("Voltage"), QStringLiteral("V"),
                             QStringLiteral("Current Density"), QStringLiteral("A.cm<sup>-2</sup>"), this);
    graph_jv->setMinimumSize(300, 300);
    graph_jv->setAutoAddPlottableToLegend(false);
    graph_jv->yAxis2->setBasePen(QPen(kFrame, 2));
    layout->addWidget(graph_jv, 0, 0);
}

void MaxPowerPointJVPlot::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    // The main view repaints every axis after the constructor has run, so the frame pen is set
    // again here.
    graph_jv->yAxis2->setBasePen(QPen(kFrame, 2));
}

void MaxPowerPointJVPlot::createPlotItems(const QStringList& targets) {
    // The maps refer to the plot's graphs, so they are emptied together with it.
    graph_jv->clearGraphs();
    forward_curves.clear();
    reverse_curves.clear();
    const int n = targets.size();
    for (int k = 0; k < n; ++k) {
        const QColor colour = indexedColour(k, n, 200, 100);
        QCPGraph* forward = graph_jv->addGraph();
        forward->setPen(QPen(colour, 2, Qt::SolidLine));
        forward->setName(targets[k]);
        QCPGraph* reverse = graph_jv->addGraph();
        reverse->setPen(QPen(colour, 2, Qt::DashLine));
        reverse->setName(SweepLabel::back(targets[k]).text());
        forward_curves.insert(targets[k], LiveCurve(forward));
        reverse_curves.insert(targets[k], LiveCurve(reverse));
    }
}

void MaxPowerPointJVPlot::resetPlot() {
    for (auto* curves : {&forward_curves, &reverse_curves})
        for (LiveCurve& curve : *curves) curve.clear();
    // Without this, the next run's ranges would still span the old sweeps.
    m_bounds = {};
    graph_jv->resetRanges();
}

void MaxPowerPointJVPlot::updatePlot(const SweepRecord& sweep) {
    QMap<QString, LiveCurve>& curves = sweep.label.reverse ? reverse_curves : forward_curves;
    // Checked first because operator[] on a QMap would insert an empty curve for an unknown
    // target.
    if (!curves.contains(sweep.label.target)) return;
    // The sweep arrives as a whole each time; the points at the indices in unread are left out.
    curves[sweep.label.target].feed(sweep.voltage, sweep.current_density, sweep.unread,
                                    [this](double x, double y) { m_bounds.add(x, y); });
    if (m_bounds.valid) graph_jv->showDataRanges(m_bounds.xRange(), m_bounds.yRange());
    graph_jv->requestReplot();
}

}  // namespace sunvexa
