// Plot helpers shared by the views and presenters: the indexed hue colour of curves,
// SI-prefixed number texts, and the conversion of rich-text units to the plain text that
// plot axes draw.
#pragma once

#include <QColor>
#include <QString>
#include <QVariant>
#include <cstddef>
#include <functional>

#include "base/LiveSeries.h"

class QCPGraph;

namespace sunvexa {

// Colour number `index` of `hues` evenly spaced hues at full saturation. With more than
// one brightness level (`values` > 1) the index steps through the hues first, then through
// the levels from maxValue down to minValue. One hue gives red (maxValue, 0, 0); two give
// red and cyan.
QColor indexedColour(int index, int hues, int maxValue = 200, int minValue = 100, int values = 1);

// The SI prefix that brings |value| into [1, 1000): exponent is a multiple of 3 from -24
// to 24; zero and non-finite values get exponent 0 and no prefix. Micro is U+03BC.
struct SiPrefix {
    int exponent = 0;       // value / 10^exponent is shown
    QString symbol;         // "m", "μ", "k", ... or empty
    double factor() const;  // 10^exponent
};
SiPrefix siPrefix(double value);

// "12.35 mV": the value scaled by its SI prefix at `precision` significant digits
// (trailing zeros dropped), one blank, the prefix and the unit. The prefix is chosen after
// rounding, so 0.99996 V at 4 digits gives "1 V". Zero gives "0 V"; non-finite values
// give "nan V", "inf V" or "-inf V". The unit is copied as given (rich text stays).
QString siFormat(double value, int precision, const QString& unit = QString());

// Rich text to plain text for axis labels: <sup>..</sup> and <sub>..</sub> become Unicode
// super- and subscript characters where such characters exist, other tags are dropped and
// the common entities (&lt; &gt; &amp; &quot; &nbsp;) decoded.
QString richToPlainText(const QString& rich);

// Rich text whose blanks between a number and what follows it (a unit: "0.1234 V.s<sup>-1</sup>",
// "12.3 %") are non-breaking, so a wrapped line never parts a value from its unit. Tags are
// left as they are.
QString keepUnitsWithNumbers(const QString& rich);

// Feeds one curve from successive snapshots of a live (x, y) series pair. A snapshot of
// the series already shown adds only its new tail, so a point costs the same however long
// the curve is; any other data (another series, a shorter one, plain lists) replaces the
// curve. Every point added is also handed to `added` (bounds tracking). The caller
// requests the replot.
class LiveCurve {
public:
    void update(QCPGraph* graph, const QVariant& x, const QVariant& y,
                const std::function<void(double, double)>& added = {});
    // Forgets what the curve shows (after the caller cleared or replaced it).
    void reset();

private:
    Series m_shownX;
    std::size_t m_shown = 0;
};

}  // namespace sunvexa
