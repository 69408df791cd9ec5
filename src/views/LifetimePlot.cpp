/*
 * Draws a lifetime run in two widgets: a stack of plots of each pass's figures against hours, and
 * one plot of the voltage sweeps themselves. In both, resetPlot must come first: it creates the
 * curves for the run's pixels, and updatePlot skips a sweep whose pixel has none. New points go to
 * a curve and to running bounds, the bounds set the axis ranges, and requestReplot coalesces the
 * drawing.
 */
#include "views/LifetimePlot.h"

#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "base/SweepLabel.h"
#include "ui/LivePlots.h"

namespace sunvexa {

namespace {

const QPen kFramePen(QColor(0x15, 0x16, 0x17), 2);

struct MetricPlot {
    Figure MetricMap::*figure;
    QString label, unit;
};

// The order here is the order of the stack: one index k selects the entry, the plot, the pixel's
// graph and the bounds. Index 0 must stay PCE, since the constructor gives plots[0] the normalised
// PCE title and the crossing marks.
const std::array<MetricPlot, 4>& metricPlots() {
    static const std::array<MetricPlot, 4> plots = {{
        {&MetricMap::pce, QStringLiteral("PCE"), QStringLiteral("%")},
        {&MetricMap::ff, QStringLiteral("FF"), QStringLiteral("%")},
        {&MetricMap::jsc, QStringLiteral("J<sub>sc</sub>"), QStringLiteral("A.cm<sup>-2</sup>")},
        {&MetricMap::voc, QStringLiteral("V<sub>oc</sub>"), QStringLiteral("V")},
    }};
    return plots;
}

}  // namespace

// Pixels count from 1 and colour indices from 0, so pixel 1 takes index 0 and pixel 12 takes index
// 11.
QColor lifetimePixelColour(int pixel) { return indexedColour(pixel - 1, 12, 200, 100); }

LifetimePlot::LifetimePlot(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    for (std::size_t k = 0; k < plots.size(); ++k) {
        const MetricPlot& m = metricPlots()[k];
        // Every plot knows the time axis (its image and copied data carry it); only the
        // lowest shows it.
        plots[k] = new SingleYPlot(QStringLiteral("Elapsed Time (Hours)"), QString(), m.label, m.unit, this);
        plots[k]->setAutoAddPlottableToLegend(false);
        // Thousands of points a curve over a long run: plain polylines keep a replot cheap.
        plots[k]->setNotAntialiasedElements(QCP::aePlottables);
        plots[k]->setPlottingHint(QCP::phFastPolylines, true);
        layout->addWidget(plots[k]);
    }
    // One time span for all four: each plot's x range follows the others'.
    linkXAxes({plots.begin(), plots.end()});
    plots[0]->setNormalisable(QStringLiteral("Normalised PCE"));
    crossings = std::make_unique<TimeMarks>(plots[0]);

    QCPLegend* legend = plots[0]->legend;
    legend->setVisible(false);  // until a run lists its pixels
    legend->setBorderPen(QPen(QColor(83, 86, 90)));
    legend->setBrush(QColor(235, 237, 245));
    QCPLayoutInset* inset = plots[0]->axisRect()->insetLayout();
    inset->setInsetPlacement(0, QCPLayoutInset::ipBorderAligned);
    inset->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    inset->setMargins(QMargins(5, 5, 5, 5));
    styleAxes();
}

// Sets fixed values only, so the constructor and every show event can both call it. With four
// plots, k = 0 to 2 lose their x scale and k = 3 keeps it.
void LifetimePlot::styleAxes() {
    for (std::size_t k = 0; k < plots.size(); ++k) {
        plots[k]->yAxis2->setBasePen(kFramePen);
        if (k + 1 < plots.size()) plots[k]->setXScaleShown(false);  // the lowest plot shows it
    }
}

void LifetimePlot::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    // The main view restyles every plot's axes once after building the tabs.
    styleAxes();
}

void LifetimePlot::resetPlot(const std::vector<long long>& pixels) {
    for (SingleYPlot* p : plots) p->clearPlot();
    // clearPlot has removed the graphs, so the map's pointers to them must go too; without the
    // reset of the bounds, the new run's axes would still span the old run.
    curves.clear();
    m_bounds = {};
    for (long long pixel : pixels) {
        std::array<QCPGraph*, 4> graphs{};
        for (std::size_t k = 0; k < plots.size(); ++k) {
            graphs[k] = plots[k]->addGraph();
            graphs[k]->setPen(QPen(lifetimePixelColour(int(pixel)), 2));
            markEveryPoint(graphs[k]);
            graphs[k]->setName(QStringLiteral("Pixel ") + QString::number(pixel));
        }
        // Automatic legend entries are off, so this gives a pixel one entry in the top plot
        // instead of one in every plot.
        graphs[0]->addToLegend();
        curves.insert(int(pixel), graphs);
    }
    // An empty legend box is noise.
    plots[0]->legend->setVisible(!pixels.empty());
    for (SingleYPlot* p : plots) p->requestReplot();
}

void LifetimePlot::updatePlot(const LifetimePass& pass) {
    for (const SweepRecord& sweep : pass.sweeps) {
        // Reverse sweeps are not followed over time.
        if (sweep.label.reverse) continue;
        const std::optional<int> pixel = sweep.label.pixelNumber();
        // The contains check also keeps curves[*pixel] below from inserting an entry of null
        // graphs.
        if (!pixel || !curves.contains(*pixel)) continue;
        if (!sweep.figures) continue;  // a sweep cut short
        // Seconds become hours: 5400 s is drawn at 1.5. A sweep without a time lands at 0.
        const double hours = sweep.time.value_or(0.0) / 3600.0;
        const auto& graphs = curves[*pixel];
        for (std::size_t k = 0; k < plots.size(); ++k) {
            const double value = ((*sweep.figures).*metricPlots()[k].figure).value;
            plots[k]->normaliser().add(graphs[k], hours, value);
            // The bounds take the measured value even while the plot is normalised; showDataRanges
            // then uses the normalised y range instead.
            m_bounds[k].add(hours, value);
        }
    }
    fitAxes();
    for (SingleYPlot* p : plots) p->requestReplot();
}

// The gap's start is converted to hours as the points are (7200 s becomes 2.0), so the break falls
// at the right place on the axis. The bounds stay as they are.
void LifetimePlot::markGap(const RunGap& gap) {
    for (const auto& graphs : curves)
        for (QCPGraph* g : graphs) breakCurve(g, gap.from / 3600.0);
    for (SingleYPlot* p : plots) p->requestReplot();
}

void LifetimePlot::fitAxes() {
    // One time span for the stack: the widest of the plots' (a plot's points may lack a
    // figure another has).
    DataBounds time;
    for (const DataBounds& b : m_bounds)
        if (b.valid) {
            // The y of 0.0 is a filler: only the x range of this local is read.
            time.add(b.xMin, 0.0);
            time.add(b.xMax, 0.0);
        }
    for (std::size_t k = 0; k < plots.size(); ++k) {
        if (!m_bounds[k].valid) continue;
        plots[k]->showDataRanges(time.xRange(), m_bounds[k].yRange());
    }
}

LifetimeJVPlot::LifetimeJVPlot(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QVBoxLayout(this);
    graph_jv =
        new SmallSingleYPlot(QStringLiteral("Voltage"), QStringLiteral("V"),
                             QStringLiteral("Current Density"), QStringLiteral("A.cm<sup>-2</sup>"), this);
    graph_jv->setAutoAddPlottableToLegend(false);
    graph_jv->legend->setVisible(false);
    graph_jv->yAxis2->setBasePen(kFramePen);
    graph_jv->setFixedSize(300, 300);
    layout->addWidget(graph_jv);
}

void LifetimeJVPlot::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    // Set again at each show for the same reason as the frame pens in LifetimePlot::showEvent.
    graph_jv->yAxis2->setBasePen(kFramePen);
}

void LifetimeJVPlot::resetPlot(const std::vector<long long>& pixels) {
    graph_jv->clearPlot();
    curves.clear();
    m_bounds = {};
    for (long long pixel : pixels) {
        Curves& c = curves[int(pixel)];
        const QColor colour = lifetimePixelColour(int(pixel));
        const QString name = QStringLiteral("Pixel ") + QString::number(pixel);
        QCPGraph* forward = graph_jv->addGraph();
        forward->setPen(QPen(colour, 2, Qt::SolidLine));
        forward->setName(name);
        QCPGraph* reverse = graph_jv->addGraph();
        reverse->setPen(QPen(colour, 2, Qt::DashLine));
        reverse->setName(SweepLabel::back(name).text());
        c.forward = LiveCurve(forward);
        c.reverse = LiveCurve(reverse);
    }
    graph_jv->requestReplot();
}

// The callback given to feed adds to m_bounds, which only resetPlot clears, so the axes keep
// covering the run's earlier passes when a new pass replaces a curve.
void LifetimeJVPlot::updatePlot(const SweepRecord& sweep) {
    const std::optional<int> pixel = sweep.label.pixelNumber();
    if (!pixel || !curves.contains(*pixel)) return;
    Curves& c = curves[*pixel];
    (sweep.label.reverse ? c.reverse : c.forward)
        .feed(sweep.voltage, sweep.current_density, sweep.unread,
              [this](double x, double y) { m_bounds.add(x, y); });
    if (m_bounds.valid) graph_jv->showDataRanges(m_bounds.xRange(), m_bounds.yRange());
    graph_jv->requestReplot();
}

}  // namespace sunvexa
