#include "ui/LivePlots.h"

#include <algorithm>
#include <cmath>

namespace sunvexa {

std::size_t TrackingCurve::feed(const Series& x, const Series& y) {
    if (!m_graph) return 0;
    QSharedPointer<QCPGraphDataContainer> data = m_graph->data();
    const std::size_t n = std::min(x.size(), y.size());
    if (!x.sharesStorageWith(m_shownX) || n < m_shown) {
        data->clear();
        m_shown = 0;
    }
    const std::size_t added = n - m_shown;
    for (std::size_t i = m_shown; i < n; ++i) data->add(QCPGraphData(x[i], y[i]));
    m_shownX = x;
    m_shown = n;
    return added;
}

void TrackingCurve::append(double x, double y) {
    if (m_graph) m_graph->addData(x, y);
}

void TrackingCurve::clear() {
    if (m_graph) m_graph->data()->clear();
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

void linkXAxes(const QList<QCustomPlot*>& plots) {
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
}

}  // namespace sunvexa
