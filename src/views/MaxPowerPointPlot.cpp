#include "views/MaxPowerPointPlot.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "ui/PlotHelpers.h"

namespace sunvexa {

namespace {
const QColor kFrame(0x15, 0x16, 0x17);
constexpr int kMaxColour = 200;
constexpr int kMinColour = 100;
}  // namespace

MaxPowerPointPlot::MaxPowerPointPlot(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    // Every plot knows the time axis (its image and copied data carry it); only the lowest
    // shows it.
    const QString time = QStringLiteral("Elapsed Time (Hours)");
    graph_mppt = new SingleYPlot(time, QString(), QStringLiteral("P<sub>mp</sub>"),
                                 QStringLiteral("W.cm<sup>-2</sup>"), this);
    crossings = std::make_unique<TimeMarks>(graph_mppt);
    graph_j = new SingleYPlot(time, QString(), QStringLiteral("J<sub>mp</sub>"),
                              QStringLiteral("A.cm<sup>-2</sup>"), this);
    graph_v = new SingleYPlot(time, QString(), QStringLiteral("V<sub>mp</sub>"), QStringLiteral("V"), this);
    layout->addWidget(graph_mppt, 0, 0);
    layout->addWidget(graph_j, 1, 0);
    layout->addWidget(graph_v, 2, 0);

    for (SingleYPlot* plot : {graph_mppt, graph_j, graph_v}) plot->setAutoAddPlottableToLegend(false);
    graph_mppt->legend->setVisible(false);  // until a curve has a point
    graph_mppt->legend->setBorderPen(QPen(QColor(83, 86, 90)));
    graph_mppt->legend->setBrush(QColor(235, 237, 245));
    QCPLayoutInset* inset = graph_mppt->axisRect()->insetLayout();
    inset->setInsetPlacement(0, QCPLayoutInset::ipBorderAligned);
    inset->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    inset->setMargins(QMargins(5, 5, 5, 5));
    styleAxes();
    linkXAxes({graph_mppt, graph_j, graph_v});
    graph_mppt->setNormalisable(QStringLiteral("Normalised P<sub>mp</sub>"));
    for (SingleYPlot* plot : {graph_mppt, graph_j, graph_v}) {
        plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
        plot->axisRect()->setRangeDrag(Qt::Horizontal);
        plot->axisRect()->setRangeZoom(Qt::Horizontal);
        connect(plot, &QCustomPlot::mouseWheel, this, [this] { m_follow = false; });
        // A drag takes the left button; the right one opens the context menu.
        connect(plot, &QCustomPlot::mousePress, this, [this](QMouseEvent* event) {
            if (event->button() == Qt::LeftButton) m_follow = false;
        });
        // A double click or "Automatic range" hands the view back to the data.
        const auto follow = [this] {
            m_follow = true;
            followData();
        };
        connect(plot, &QCustomPlot::mouseDoubleClick, this, follow);
        connect(plot, &TavrinPlot::automaticRangeChosen, this, follow);
    }
}

void MaxPowerPointPlot::styleAxes() {
    for (SingleYPlot* plot : {graph_mppt, graph_j, graph_v}) plot->yAxis2->setBasePen(QPen(kFrame, 2));
    // Only the lowest plot carries the time scale.
    for (SingleYPlot* plot : {graph_mppt, graph_j}) {
        plot->setXScaleShown(false);
        plot->axisRect()->setMinimumMargins(QMargins(0, 0, 0, 1));
    }
}

void MaxPowerPointPlot::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    // The main view restyles every plot's axes once after building the tabs.
    styleAxes();
}

void MaxPowerPointPlot::createPlotItems(const QStringList& targets) {
    for (SingleYPlot* plot : {graph_mppt, graph_j, graph_v}) plot->clearGraphs();
    graph_mppt->legend->clearItems();
    mppt_curves.clear();
    j_curves.clear();
    v_curves.clear();
    const int n = targets.size();
    for (int k = 0; k < n; ++k) {
        const QPen pen(indexedColour(k, n, kMaxColour, kMinColour), 2);
        auto make = [&](SingleYPlot* plot) {
            QCPGraph* curve = plot->addGraph();
            curve->setPen(pen);
            markEveryPoint(curve);
            curve->setName(targets[k]);
            return LiveCurve(curve);
        };
        mppt_curves.insert(targets[k], make(graph_mppt));
        j_curves.insert(targets[k], make(graph_j));
        v_curves.insert(targets[k], make(graph_v));
    }
}

void MaxPowerPointPlot::resetPlot(const QStringList& targets) {
    graph_mppt->legend->clearItems();
    m_bounds = {};
    m_follow = true;
    for (SingleYPlot* plot : {graph_mppt, graph_j, graph_v}) plot->resetRanges();
    graph_mppt->legend->setVisible(false);
    for (const QString& target : targets)
        for (auto* curves : {&mppt_curves, &j_curves, &v_curves})
            if (curves->contains(target)) (*curves)[target].clear();
    for (SingleYPlot* plot : {graph_mppt, graph_j, graph_v}) plot->requestReplot();
}

void MaxPowerPointPlot::updatePlot(const TrackingPoint& point) {
    const QString& target = point.target;
    if (!mppt_curves.contains(target)) return;
    const double hours = point.time / 3600.0;
    // The legend names the curves that have points: none before a run, and none for a
    // target a stopped run never tracked.
    if (QCPGraph* curve = mppt_curves[target].graph(); !graph_mppt->legend->hasItemWithPlottable(curve)) {
        curve->addToLegend();
        graph_mppt->legend->setVisible(true);
    }
    mppt_curves[target].append(hours, point.p_max);
    j_curves[target].append(hours, point.p_max_j);
    v_curves[target].append(hours, point.p_max_v);
    m_bounds[0].add(hours, point.p_max);
    m_bounds[1].add(hours, point.p_max_j);
    m_bounds[2].add(hours, point.p_max_v);
    followData();
}

void MaxPowerPointPlot::markGap(const RunGap& gap) {
    for (const QMap<QString, LiveCurve>* curves : {&mppt_curves, &j_curves, &v_curves})
        for (const LiveCurve& c : *curves) breakCurve(c.graph(), gap.from / 3600.0);
    for (SingleYPlot* p : {graph_mppt, graph_j, graph_v}) p->requestReplot();
}

// The view ranges follow the data (kept incrementally, so a point costs the same at any
// length of run) until the operator zooms or pans; a double click hands them back.
void MaxPowerPointPlot::followData() {
    const std::array<SingleYPlot*, 3> plots = {graph_mppt, graph_j, graph_v};
    for (std::size_t k = 0; k < plots.size(); ++k) {
        const DataBounds& b = m_bounds[k];
        if (m_follow && b.valid) {
            // Time from the start of the run.
            plots[k]->showDataRanges(paddedRange(0.0, b.xMax), b.yRange());
        }
        plots[k]->requestReplot();
    }
}

}  // namespace sunvexa
