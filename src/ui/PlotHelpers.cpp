/*
 * Turns a curve index into a colour that repeats after hues * values indices.
 */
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
    // With hues 3 and values 2, index 4 gives hue 120 at value 100; index -1 wraps to 5, hue 240
    // at value 100.
    const int hueIndex = ind % hues;
    const int valueIndex = ind / hues;
    const double v =
        values > 1 ? maxValue - valueIndex * double(maxValue - minValue) / (values - 1) : maxValue;
    const int hue = qRound(hueIndex * 360.0 / hues) % 360;
    return QColor::fromHsv(hue, 255, std::clamp(qRound(v), 0, 255)).toRgb();
}

}  // namespace sunvexa
