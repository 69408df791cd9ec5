#include "ui/PlotHelpers.h"

#include <QHash>
#include <QRegularExpression>
#include <cmath>

#include "storage/JVResultFiles.h"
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

double SiPrefix::factor() const { return std::pow(10.0, exponent); }

SiPrefix siPrefix(double value) {
    static const char16_t* const symbols[] = {u"y", u"z", u"a", u"f", u"p", u"n", u"\u03BC", u"m", u"",
                                              u"k", u"M", u"G", u"T", u"P", u"E", u"Z",      u"Y"};
    SiPrefix p;
    const double a = std::abs(value);
    if (a == 0.0 || !std::isfinite(a)) return p;
    int exp3 = int(std::floor(std::log10(a) / 3.0));
    // log10 can land just below an integer for exact powers of ten; correct either way.
    if (a / std::pow(10.0, 3 * (exp3 + 1)) >= 1.0)
        ++exp3;
    else if (a / std::pow(10.0, 3 * exp3) < 1.0)
        --exp3;
    exp3 = std::clamp(exp3, -8, 8);
    p.exponent = 3 * exp3;
    p.symbol = QString::fromUtf16(symbols[exp3 + 8]);
    return p;
}

namespace {

// `value` rounded to `digits` significant digits, as plain decimal text without
// trailing zeros.
QString significant(double value, int digits) {
    if (value == 0.0) return QStringLiteral("0");
    const int magnitude = int(std::floor(std::log10(std::abs(value))));
    const int decimals = digits - 1 - magnitude;
    if (decimals >= 0) {
        QString text = QString::number(value, 'f', decimals);
        if (text.contains(QLatin1Char('.'))) {
            while (text.endsWith(QLatin1Char('0'))) text.chop(1);
            if (text.endsWith(QLatin1Char('.'))) text.chop(1);
        }
        if (text == QLatin1String("-0")) text = QStringLiteral("0");
        return text;
    }
    const double step = std::pow(10.0, -decimals);
    return QString::number(std::round(value / step) * step, 'f', 0);
}

}  // namespace

QString siFormat(double value, int precision, const QString& unit) {
    const QString suffix = QLatin1Char(' ') + unit;
    if (std::isnan(value)) return QStringLiteral("nan") + suffix;
    if (std::isinf(value)) return (value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf")) + suffix;
    precision = std::max(1, precision);
    if (value == 0.0) return QStringLiteral("0") + suffix;
    // Round first, so a value that rounds up to the next prefix is shown with it.
    const double rounded = significant(value, precision).toDouble();
    const SiPrefix prefix = siPrefix(rounded);
    const double scaled = value / prefix.factor();
    return significant(scaled, precision) + QLatin1Char(' ') + prefix.symbol + unit;
}

namespace {

QString mapScript(const QString& text, bool super) {
    static const QHash<QChar, QChar> sup = {
        {'0', u'\u2070'}, {'1', u'\u00B9'}, {'2', u'\u00B2'},      {'3', u'\u00B3'}, {'4', u'\u2074'},
        {'5', u'\u2075'}, {'6', u'\u2076'}, {'7', u'\u2077'},      {'8', u'\u2078'}, {'9', u'\u2079'},
        {'+', u'\u207A'}, {'-', u'\u207B'}, {'=', u'\u207C'},      {'(', u'\u207D'}, {')', u'\u207E'},
        {'n', u'\u207F'}, {'i', u'\u2071'}, {u'\u2212', u'\u207B'}};
    static const QHash<QChar, QChar> sub = {
        {'0', u'\u2080'}, {'1', u'\u2081'}, {'2', u'\u2082'}, {'3', u'\u2083'},
        {'4', u'\u2084'}, {'5', u'\u2085'}, {'6', u'\u2086'}, {'7', u'\u2087'},
        {'8', u'\u2088'}, {'9', u'\u2089'}, {'+', u'\u208A'}, {'-', u'\u208B'},
        {'=', u'\u208C'}, {'(', u'\u208D'}, {')', u'\u208E'}, {u'\u2212', u'\u208B'}};
    const auto& table = super ? sup : sub;
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) out += table.value(c, c);
    return out;
}

}  // namespace

QString keepUnitsWithNumbers(const QString& rich) {
    static const QRegularExpression blankAfterNumber(QStringLiteral("(\\d) (?=[^\\s\\d<])"));
    QString out;
    out.reserve(rich.size());
    int from = 0;
    while (from < rich.size()) {
        const int tag = rich.indexOf(QLatin1Char('<'), from);
        QString text = rich.mid(from, tag < 0 ? -1 : tag - from);
        text.replace(blankAfterNumber, QStringLiteral("\\1") + QChar(0x00A0));
        out += text;
        if (tag < 0) break;
        const int end = rich.indexOf(QLatin1Char('>'), tag);
        out += rich.mid(tag, end < 0 ? -1 : end + 1 - tag);
        if (end < 0) break;
        from = end + 1;
    }
    return out;
}

QString richToPlainText(const QString& rich) {
    static const QRegularExpression scripts(QStringLiteral("<(sup|sub)>(.*?)</\\1>"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    QString out;
    int last = 0;
    auto it = scripts.globalMatch(rich);
    while (it.hasNext()) {
        const auto m = it.next();
        out += rich.mid(last, m.capturedStart() - last);
        QString inner = m.captured(2);
        inner.remove(tags);
        out += mapScript(inner, m.captured(1).compare(QLatin1String("sup"), Qt::CaseInsensitive) == 0);
        last = m.capturedEnd();
    }
    out += rich.mid(last);
    out.remove(tags);
    out.replace(QLatin1String("&lt;"), QLatin1String("<"));
    out.replace(QLatin1String("&gt;"), QLatin1String(">"));
    out.replace(QLatin1String("&quot;"), QLatin1String("\""));
    out.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    out.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return out;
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
    const std::vector<double> xs = JVResultFiles::toDoubles(x);
    const std::vector<double> ys = JVResultFiles::toDoubles(y);
    const std::size_t n = std::min(xs.size(), ys.size());
    data->clear();
    for (std::size_t i = 0; i < n; ++i) add(xs[i], ys[i]);
    reset();
}

}  // namespace sunvexa
