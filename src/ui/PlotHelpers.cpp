#include "ui/PlotHelpers.h"

#include <algorithm>

#include "storage/ResultFileWriter.h"
#include "ui/TavrinWidgets.h"

namespace sunvexa {

QColor indexedColour(int index, int hues, int maxValue, int minValue, int values) {
    hues = std::max(1, hues);
    values = std::max(1, values);
    const int count = hues * values;
    int ind = index % count;
    if (ind < 0) ind += count;
    const int hueIndex = ind % hues;
    const int valueIndex = ind / hues;
    const double v =
        values > 1 ? maxValue - valueIndex * double(maxValue - minValue) / (values - 1) : maxValue;
    const int hue = qRound(hueIndex * 360.0 / hues) % 360;
    return QColor::fromHsv(hue, 255, std::clamp(qRound(v), 0, 255)).toRgb();
}

void LiveCurve::reset() {
    m_shownX = Series();
    m_shown = 0;
}

void LiveCurve::update(QCPGraph* graph, const QVariant& x, const QVariant& y,
                       const std::function<void(double, double)>& added) {
    QSharedPointer<QCPGraphDataContainer> data = graph->data();
    auto add = [&](double a, double b) {
        data->add(QCPGraphData(a, b));
        if (added) added(a, b);
    };
    if (x.userType() == qMetaTypeId<Series>() && y.userType() == qMetaTypeId<Series>()) {
        const Series xs = x.value<Series>();
        const Series ys = y.value<Series>();
        const std::size_t n = std::min(xs.size(), ys.size());
        if (!xs.sharesStorageWith(m_shownX) || n < m_shown) {
            data->clear();
            m_shown = 0;
        }
        for (std::size_t i = m_shown; i < n; ++i) add(xs[i], ys[i]);
        m_shownX = xs;
        m_shown = n;
        return;
    }
    const std::vector<double> xs = ResultFileWriter::toDoubles(x);
    const std::vector<double> ys = ResultFileWriter::toDoubles(y);
    const std::size_t n = std::min(xs.size(), ys.size());
    data->clear();
    for (std::size_t i = 0; i < n; ++i) add(xs[i], ys[i]);
    reset();
}

}  // namespace sunvexa
