/*
 * Shows a plot's curves divided by their first values while keeping the measured points aside.
 * While on, each curve met has a record in m_curves holding its measured container, and the graph
 * draws from a separate container of divided points. curve() makes that swap when a graph is first
 * met, add() then feeds both containers, and setOn(false) hands the measured one back. Nothing
 * here replots; that is left to the caller.
 */
#include "ui/CurveNormaliser.h"

#include <algorithm>
#include <cmath>

namespace sunvexa {

namespace {

// A first value that a curve can be divided by.
bool dividesBy(double first) { return std::isfinite(first) && first != 0.0; }

}  // namespace

CurveNormaliser::CurveNormaliser(QCustomPlot* plot) : m_plot(plot) {
    const QColor grey(83, 86, 90);
    m_line = new QCPItemStraightLine(plot);
    // A straight line runs on past both points, so the x values only set its direction; the equal
    // y values make it level.
    m_line->point1->setCoords(0.0, kLineLevel);
    m_line->point2->setCoords(1.0, kLineLevel);
    m_line->setPen(QPen(grey, 1.5, Qt::DashLine));
    m_line->setSelectable(false);

    // "80 %" at the line's right end.
    m_lineLabel = new QCPItemText(plot);
    // Mixed position types: x is a fraction of the axis rect, so the label stays at the right edge
    // when x is zoomed, while y follows the 0.8 level.
    m_lineLabel->position->setTypeX(QCPItemPosition::ptAxisRectRatio);
    m_lineLabel->position->setTypeY(QCPItemPosition::ptPlotCoords);
    m_lineLabel->position->setCoords(0.99, kLineLevel);
    m_lineLabel->setPositionAlignment(Qt::AlignRight | Qt::AlignBottom);
    m_lineLabel->setText(QStringLiteral("80 %"));
    m_lineLabel->setColor(grey);
    m_lineLabel->setSelectable(false);

    // The curves left out, in the top right corner (the legend takes the top left).
    m_note = new QCPItemText(plot);
    m_note->position->setType(QCPItemPosition::ptAxisRectRatio);
    m_note->position->setCoords(0.99, 0.02);
    m_note->setPositionAlignment(Qt::AlignRight | Qt::AlignTop);
    m_note->setColor(QColor(0xAC, 0x1B, 0x2C));
    m_note->setBrush(QColor(255, 255, 255, 220));
    m_note->setPadding(QMargins(4, 2, 4, 2));
    m_note->setSelectable(false);

    for (QCPAbstractItem* item :
         {static_cast<QCPAbstractItem*>(m_line), static_cast<QCPAbstractItem*>(m_lineLabel),
          static_cast<QCPAbstractItem*>(m_note)})
        item->setVisible(false);
}

void CurveNormaliser::setOn(bool on) {
    if (on == m_on) return;
    m_on = on;
    if (on) {
        // Called for its effect: it creates the record and swaps the containers.
        for (int i = 0; i < m_plot->graphCount(); ++i) curve(m_plot->graph(i));
    } else {
        // The measured containers go back into their curves as they are: exact, and with
        // every point that arrived meanwhile.
        for (const Curve& c : qAsConst(m_curves))
            if (c.graph) c.graph->setData(c.measured);
        // Dropped only after the containers are handed back; switching on again builds new records
        // from the points then present.
        m_curves.clear();
    }
    m_line->setVisible(on);
    m_lineLabel->setVisible(on);
    updateNote();
}

// Do not keep the returned reference across a call for another graph, since an insertion may move
// the records.
CurveNormaliser::Curve& CurveNormaliser::curve(QCPGraph* graph) {
    auto found = m_curves.find(graph);
    // A record whose curve was deleted may share the address of a new curve.
    if (found != m_curves.end() && found->graph == graph) return *found;
    Curve c;
    c.graph = graph;
    c.measured = graph->data();
    // The graph needs a container of its own here, otherwise the divided points would land among
    // the measured ones.
    graph->setData(QSharedPointer<QCPGraphDataContainer>::create());
    // An empty curve stays unstarted, and add() takes its first value from the next point.
    if (!c.measured->isEmpty()) {
        c.started = true;
        c.first = c.measured->constBegin()->value;
        c.leftOut = !dividesBy(c.first);
        if (!c.leftOut) {
            QVector<QCPGraphData> divided;
            divided.reserve(c.measured->size());
            for (const QCPGraphData& p : *c.measured) {
                divided.append(QCPGraphData(p.key, p.value / c.first));
                c.shown.add(p.key, p.value / c.first);
            }
            // The points were copied in key order, so they are passed as already sorted. Values
            // 20, 18 and 16 become 1, 0.9 and 0.8, the last on the dashed line.
            graph->data()->add(divided, true);
        }
    }
    return *m_curves.insert(graph, c);
}

void CurveNormaliser::add(QCPGraph* graph, double x, double y) {
    if (!m_on) {
        graph->addData(x, y);
        return;
    }
    Curve& c = curve(graph);
    // Stored before the check for a left-out curve, so that such a curve is complete when the
    // measured points return.
    c.measured->add(QCPGraphData(x, y));
    if (!c.started) {
        c.started = true;
        c.first = y;
        c.leftOut = !dividesBy(y);
        if (c.leftOut) updateNote();
    }
    if (c.leftOut) return;
    // A later NaN stays NaN after the division and still breaks the line, while the bounds ignore
    // it.
    graph->data()->add(QCPGraphData(x, y / c.first));
    c.shown.add(x, y / c.first);
}

void CurveNormaliser::clear(QCPGraph* graph) {
    graph->data()->clear();
    if (!m_on) return;
    Curve& c = curve(graph);
    c.measured->clear();
    const bool wasLeftOut = c.leftOut;
    c.started = c.leftOut = false;
    // Without this reset the old extent would go on widening yRange.
    c.shown = DataBounds();
    if (wasLeftOut) updateNote();
}

bool CurveNormaliser::isLeftOut(const QCPGraph* graph) const {
    if (!m_on) return false;
    const auto found = m_curves.constFind(graph);
    // The graph comparison rejects a stale record whose address a new curve has taken.
    return found != m_curves.constEnd() && found->graph == graph && found->leftOut;
}

QStringList CurveNormaliser::leftOut() const {
    QStringList names;
    // Going through the plot's graphs gives the names in plot order and omits removed curves.
    for (int i = 0; i < m_plot->graphCount(); ++i)
        if (isLeftOut(m_plot->graph(i))) names << m_plot->graph(i)->name();
    return names;
}

QCPRange CurveNormaliser::yRange() const {
    // The start (1) and the line always show.
    double lo = kLineLevel, hi = 1.0;
    // Records of deleted curves are skipped. Points from 0.6 to 1.05 give 0.591 to 1.059 after
    // padding; with no points the range is 0.796 to 1.004.
    for (const Curve& c : m_curves)
        if (c.graph && c.shown.valid) {
            lo = std::min(lo, c.shown.yMin);
            hi = std::max(hi, c.shown.yMax);
        }
    return paddedRange(lo, hi);
}

void CurveNormaliser::updateNote() {
    const QStringList names = leftOut();
    m_note->setVisible(!names.isEmpty());
    m_note->setText(QStringLiteral("Not normalised (first value 0 or not a number): ") +
                    names.join(QStringLiteral(", ")));
}

}  // namespace sunvexa
