// Plot helpers shared by the views and presenters: the indexed hue colour of curves (the
// live feeding of curves is ui/LivePlots's). The number and unit texts they show are in
// base/NumberText.
#pragma once

#include <QColor>

namespace sunvexa {

// Colour number `index` of `hues` evenly spaced hues at full saturation. With more than
// one brightness level (`values` > 1) the index steps through the hues first, then through
// the levels from maxValue down to minValue. One hue gives red (maxValue, 0, 0); two give
// red and cyan.
QColor indexedColour(int index, int hues, int maxValue = 200, int minValue = 100, int values = 1);

}  // namespace sunvexa
