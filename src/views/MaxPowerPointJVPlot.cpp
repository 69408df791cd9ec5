#include "views/MaxPowerPointJVPlot.h"

#include <QGridLayout>

#include "ui/PlotHelpers.h"

namespace sunvexa {

namespace {
const QColor kFrame(0x15, 0x16, 0x17);
const QString kReverse = QStringLiteral(" Reverse");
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
    graph_jv->yAxis2->setBasePen(QPen(kFrame, 2));
}

void MaxPowerPointJVPlot::createPlotItems(const QStringList& targets) {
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
        reverse->setName(targets[k] + kReverse);
        forward_curves.insert(targets[k], LiveCurve(forward));
        reverse_curves.insert(targets[k], LiveCurve(reverse));
    }
}

void MaxPowerPointJVPlot::resetPlot() {
    for (auto* curves : {&forward_curves, &reverse_curves})
        for (LiveCurve& curve : *curves) curve.clear();
    graph_jv->resetRanges();
}

void MaxPowerPointJVPlot::updatePlot(const DataMap& sweep) {
    QString target = sweep.value(QStringLiteral("target")).toString();
    const bool reverse = target.contains(QLatin1String("Rev"));
    if (reverse && target.endsWith(kReverse)) target.chop(kReverse.size());
    QMap<QString, LiveCurve>& curves = reverse ? reverse_curves : forward_curves;
    if (!curves.contains(target)) return;
    curves[target].feed(sweep.series(QStringLiteral("voltage")),
                        sweep.series(QStringLiteral("current_density")));
    graph_jv->rescaleAxes();
    graph_jv->requestReplot();
}

}  // namespace sunvexa
