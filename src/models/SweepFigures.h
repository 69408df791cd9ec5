// The figures of merit of a finished sweep as every engine computes them: from the
// points the instrument gave a reading for, the placeholders of the others left out.
#pragma once

#include <QString>
#include <cmath>
#include <optional>
#include <vector>

#include "base/LiveSeries.h"
#include "base/RunRecords.h"

namespace sunvexa::models {

// The nine figures (pce, ff, jsc, voc, p_max, p_max_v, p_max_j, shunt, series) of the
// sweep's measured points: the indices in `unread` are left out. Points from which the
// figures cannot be computed (none measured, a single point at 0 V cannot be fitted) give
// nine undetermined figures (integer 0) and set *undetermined, so the run goes on; a
// figure without a finite value (a flat sweep's resistance) is undetermined on its own.
MetricMap figuresOfMeasured(const Series& voltage, const Series& current_density,
                            const std::vector<int>& unread, double illumination, double pixel_area,
                            bool* undetermined = nullptr);

// The hysteresis index of each pixel swept both ways, said once its sweep back has
// figures: after a forward sweep it keeps that sweep's PCE; after the sweep back that
// follows it, the line "Pixel 3 hysteresis index: 0.0123" ("undetermined" when the reverse
// PCE is 0), with `suffix` after the index. A sweep without figures ends the pair.
class HysteresisPairs {
public:
    std::optional<QString> after(const SweepRecord& swept, const QString& suffix = QString());

private:
    double m_forwardPce = std::nan("");
};

}  // namespace sunvexa::models
