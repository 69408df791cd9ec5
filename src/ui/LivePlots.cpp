#include "ui/LivePlots.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/TavrinWidgets.h"

namespace sunvexa {

namespace {

// The normaliser a curve's points go through when its plot has one (every kit plot).
CurveNormaliser* normaliserOf(QCPGraph* graph) {
    auto* plot = qobject_cast<TavrinPlot*>(graph->parentPlot());
    return plot ? &plot->normaliser() : nullptr;
}

}  // namespace

std::size_t LiveCurve::feed(const Series& x, const Series& y, const std::vector<int>& without,
                            const Added& added) {
    if (!m_graph) return 0;
    CurveNormaliser* normaliser = normaliserOf(m_graph);
    QSharedPointer<QCPGraphDataContainer> data = m_graph->data();
    const std::size_t n = std::min(x.size(), y.size());
    if (!x.sharesStorageWith(m_shownX) || n < m_shown) {
        if (normaliser)
            normaliser->clear(m_graph);
        else
            data->clear();
        m_shown = 0;
    }
    std::size_t count = 0;
    for (std::size_t i = m_shown; i < n; ++i) {
        if (std::binary_search(without.begin(), without.end(), int(i))) continue;
        if (normaliser && normaliser->isOn())
            normaliser->add(m_graph, x[i], y[i]);
        else
            data->add(QCPGraphData(x[i], y[i]));
        if (added) added(x[i], y[i]);
        ++count;
    }
    m_shownX = x;
    m_shown = n;
    // The curve keeps its points sorted by x; a sweep measured downwards is copied out in
    // the order it was measured.
    m_graph->setProperty(MEASURED_DESCENDING, n >= 2 && x[n - 1] < x[0]);
    return count;
}

void LiveCurve::append(double x, double y) {
    if (!m_graph) return;
    if (CurveNormaliser* normaliser = normaliserOf(m_graph))
        normaliser->add(m_graph, x, y);
    else
        m_graph->addData(x, y);
}

void breakCurve(QCPGraph* graph, double x) {
    if (!graph || graph->dataCount() == 0) return;
    LiveCurve(graph).append(x, std::numeric_limits<double>::quiet_NaN());
}

void LiveCurve::clear() {
    if (m_graph) {
        if (CurveNormaliser* normaliser = normaliserOf(m_graph))
            normaliser->clear(m_graph);
        else
            m_graph->data()->clear();
    }
    m_shownX = Series();
    m_shown = 0;
}

QCPRange paddedRange(double lo, double hi) {
    const double span = hi - lo;
    if (!(span > 0)) {
        const double half = lo != 0.0 ? std::abs(lo) * 0.05 : 1e-3;
        return QCPRange(lo - half, hi + half);
    }
    return QCPRange(lo - 0.02 * span, hi + 0.02 * span);
}

void DataBounds::add(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (!valid) {
        xMin = xMax = x;
        yMin = yMax = y;
        valid = true;
        return;
    }
    xMin = std::min(xMin, x);
    xMax = std::max(xMax, x);
    yMin = std::min(yMin, y);
    yMax = std::max(yMax, y);
}

void linkXAxes(const QList<QCustomPlot*>& plots) {
    if (plots.isEmpty()) return;
    // Fixing the range of one x axis fixes the stack's.
    QList<TavrinPlot*> kitPlots;
    for (QCustomPlot* plot : plots)
        if (auto* kitPlot = qobject_cast<TavrinPlot*>(plot)) kitPlots << kitPlot;
    for (TavrinPlot* plot : kitPlots) plot->shareXAxis(kitPlots);
    for (QCustomPlot* from : plots) {
        for (QCustomPlot* to : plots) {
            if (from == to) continue;
            // setRange emits only on a change, so the links cannot echo for ever.
            QObject::connect(from->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), to->xAxis,
                             [to](const QCPRange& range) {
                                 to->xAxis->setRange(range);
                                 to->replot(QCustomPlot::rpQueuedReplot);
                             });
        }
    }
    // One margin group over the stack: each plot's layout takes the widest margin any of
    // them needs for its tick labels. A plot whose margins then differ from another's (the
    // other's labels changed since its last layout) is laid out again; once all agree no
    // further replot follows.
    auto* group = new QCPMarginGroup(plots.front());
    for (QCustomPlot* plot : plots) plot->axisRect()->setMarginGroup(QCP::msLeft | QCP::msRight, group);
    for (QCustomPlot* plot : plots) {
        QObject::connect(plot, &QCustomPlot::afterReplot, plot, [plot, plots] {
            const QMargins own = plot->axisRect()->margins();
            for (QCustomPlot* other : plots) {
                const QMargins theirs = other->axisRect()->margins();
                if (other != plot && (theirs.left() != own.left() || theirs.right() != own.right()))
                    other->replot(QCustomPlot::rpQueuedReplot);
            }
        });
    }
}

void markEveryPoint(QCPGraph* graph) {
    graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, graph->pen().color(), 5));
}

}  // namespace sunvexa
