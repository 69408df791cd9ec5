/*
 * Draws curves that grow during a run and keeps the view range on their data. A derived plot opens
 * a curve with startCurve and passes snapshots to feed, which widens m_bounds and asks for a
 * replot. Just before the replot draws, applyAutoRange turns those bounds into axis ranges, unless
 * the operator has taken over the view. Pointer coordinates take a separate path through
 * updateLabels to the read-out. After resetPlot, feed does nothing until startCurve has been
 * called again.
 */
#include "views/LivePlot.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

#include "base/NumberText.h"
#include "ui/LivePlots.h"
#include "ui/PlotHelpers.h"

namespace sunvexa {

namespace {

QLabel* readoutLabel(const QString& text, Qt::Alignment alignment, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

// "12.35 mV" -> ("12.35 ", "mV").
std::pair<QString, QString> splitReading(const QString& text) {
    // For "12.35 mV" the blank is at index 5, so left(5) gives "12.35" and mid(6) gives "mV". A
    // text without a blank becomes the value, with an empty unit.
    const int blank = text.indexOf(QLatin1Char(' '));
    if (blank < 0) return {text + QLatin1Char(' '), QString()};
    return {text.left(blank) + QLatin1Char(' '), text.mid(blank + 1)};
}

const QPen kFramePen(QColor(0x15, 0x16, 0x17), 2);

}  // namespace

LivePlot::LivePlot(const Axes& axes, QWidget* parent) : QGroupBox(parent), m_axes(axes) {
    auto* layout = new QGridLayout(this);
    graph = new SingleYPlot(axes.xLabel, axes.xUnit, axes.yLabel, axes.yUnit, this);
    graph->yAxis2->setBasePen(kFramePen);
    // With this off, addGraph leaves the legend alone and startCurve decides which curves are
    // listed.
    graph->setAutoAddPlottableToLegend(false);
    // The legend shows once it has a curve to list; an empty box is noise.
    graph->legend->setVisible(false);
    graph->legend->setBorderPen(QPen(QColor(83, 86, 90)));
    graph->legend->setBrush(QColor(235, 237, 245));
    QCPLayoutInset* inset = graph->axisRect()->insetLayout();
    // Element 0 of the inset layout is the legend, which QCustomPlot places there itself.
    inset->setInsetPlacement(0, QCPLayoutInset::ipBorderAligned);
    inset->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    inset->setMargins(QMargins(5, 5, 5, 5));
    layout->addWidget(graph, 0, 0);

    // The read-out sits over the plot's cell, at its bottom right corner.
    auto* readout = new QWidget(this);
    // The read-out covers part of the graph; without this, wheel, drag and pointer events over it
    // would not reach the plot.
    readout->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* grid = new QGridLayout(readout);
    grid->setSpacing(axes.readoutSpacing);
    grid->setContentsMargins(0, 0, 0, 0);
    x_value = readoutLabel(QStringLiteral("0.000 "), Qt::AlignRight, readout);
    x_unit = readoutLabel(axes.xUnit, Qt::AlignLeft, readout);
    y_value = readoutLabel(QStringLiteral("0.000 "), Qt::AlignRight, readout);
    y_unit = readoutLabel(axes.yUnit, Qt::AlignLeft, readout);
    // Units may carry markup such as superscripts, so both unit labels are fixed to rich text.
    x_unit->setTextFormat(Qt::RichText);
    y_unit->setTextFormat(Qt::RichText);
    grid->addWidget(readoutLabel(axes.xLabel + QLatin1Char(':'), Qt::AlignRight, readout), 0, 0);
    grid->addWidget(x_value, 0, 1);
    grid->addWidget(x_unit, 0, 2);
    grid->addWidget(readoutLabel(axes.yLabel + QLatin1Char(':'), Qt::AlignRight, readout), 1, 0);
    grid->addWidget(y_value, 1, 1);
    grid->addWidget(y_unit, 1, 2);
    grid->setColumnMinimumWidth(1, 35);
    grid->setColumnMinimumWidth(2, 45);
    layout->addWidget(readout, 0, 0, Qt::AlignBottom | Qt::AlignRight);

    connect(graph, &SingleYPlot::coord_sig, this, &LivePlot::updateLabels);
    // beforeReplot fires ahead of the drawing, so the ranges are set once per replot from the
    // latest bounds, however many feeds came before it.
    connect(graph, &QCustomPlot::beforeReplot, this, &LivePlot::applyAutoRange);
    // Zooming or dragging hands the view range to the operator until the next reset;
    // a double click gives it back to the data.
    connect(graph, &QCustomPlot::mouseWheel, this, &LivePlot::stopFollowing);
    // Moving the pointer without a button is mere hovering and must not stop the view from
    // following.
    connect(graph, &QCustomPlot::mouseMove, this, [this](QMouseEvent* event) {
        if (event->buttons() != Qt::NoButton) stopFollowing();
    });
    connect(graph, &QCustomPlot::mouseDoubleClick, this, [this] { resetView(); });
    connect(graph, &TavrinPlot::automaticRangeChosen, this, &LivePlot::resetView);
}

void LivePlot::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    // The main view restyles every plot's axes once after building the tabs; the right
    // frame keeps its heavier pen.
    graph->yAxis2->setBasePen(kFramePen);
}

// Both active_curve and m_active are dropped with the curves, so neither refers to a removed one.
// m_autoRange is left as it is: handing the view back is the job of resetView.
void LivePlot::resetPlot(int pixelCount) {
    graph->clearPlot();
    graph->legend->setVisible(false);
    pixel_total = pixelCount;
    current_pixel = -1;
    active_curve = nullptr;
    m_active = LiveCurve();
    m_bounds = DataBounds();
    graph->requestReplot();
}

void LivePlot::resetView() {
    m_autoRange = true;
    graph->requestReplot();
}

// The current range stays in place. feed goes on widening m_bounds meanwhile, so resetView can
// show the whole data at once.
void LivePlot::stopFollowing() { m_autoRange = false; }

QColor LivePlot::pixelColour() const {
    // current_pixel is -1 after a reset; the clamp gives the first pixel's colour then, not a
    // negative index.
    return indexedColour(std::max(current_pixel, 0), pixel_total, max_colour, min_colour);
}

QCPGraph* LivePlot::startCurve(const QString& name, const QPen& pen, bool inLegend) {
    QCPGraph* curve = graph->addGraph();
    curve->setPen(pen);
    curve->setName(name);
    if (inLegend) {
        curve->addToLegend();
        graph->legend->setVisible(true);
    }
    // From here on feed serves the new curve. Earlier curves stay drawn, and m_bounds is kept so
    // that the range still covers them.
    active_curve = curve;
    m_active = LiveCurve(curve);
    graph->requestReplot();
    return curve;
}

void LivePlot::feed(const Series& xs, const Series& ys, const std::vector<int>& without) {
    if (!active_curve) return;
    m_active.feed(xs, ys, without, [this](double x, double y) { m_bounds.add(x, y); });
    graph->requestReplot();
}

void LivePlot::applyAutoRange() {
    // Without a point there are no bounds to show, so the axes keep their ranges.
    if (!m_autoRange || !m_bounds.valid) return;
    graph->showDataRanges(m_bounds.xRange(), m_bounds.yRange());
}

void LivePlot::updateLabels(const QVector<double>& coordinates) {
    if (coordinates.size() < 2) return;
    // The unit text comes from the formatted reading, prefix included, so the unit labels are
    // rewritten along with the values.
    const auto x = splitReading(siFormat(coordinates[0], 4, m_axes.xUnit));
    const auto y = splitReading(siFormat(coordinates[1], 4, m_axes.yUnit));
    x_value->setText(x.first);
    x_unit->setText(x.second);
    y_value->setText(y.first);
    y_unit->setText(y.second);
}

}  // namespace sunvexa
