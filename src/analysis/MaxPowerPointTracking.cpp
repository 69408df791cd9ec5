/*
 * Searches for the voltage of greatest delivered power one perturbation at a time, and condenses a
 * power history into a few figures. A step starts with begin(), then alternates next() with
 * observe() or noReading() for as long as next() returns Measure. The best point, the phase and
 * the count of tried directions carry the search between calls.
 */
#include "analysis/MaxPowerPointTracking.h"

#include <algorithm>

namespace sunvexa::MaxPowerPointTracking {

void PerturbObserve::begin(const Point& held) {
    m_best = held;
    m_phase = Phase::First;
    m_tried = 0;
}

PerturbObserve::Next PerturbObserve::next() {
    if (m_phase == Phase::Ended) return Next::Final;
    if (m_phase == Phase::First && m_tried == 2) {
        m_phase = Phase::Ended;
        return Next::NoGain;
    }
    // Holding 0.50 V with a 0.01 V perturbation, the candidates are 0.51 and, if that is rejected,
    // 0.49; a gain at 0.49 makes the next one 0.48.
    const int direction = m_phase == Phase::First ? (m_tried == 0 ? 1 : -1) : m_direction;
    m_candidate = m_best.voltage + direction * m_perturbation;
    if (m_candidate < m_min_v || m_candidate > m_max_v) {
        m_phase = Phase::Ended;
        return Next::OutOfBounds;
    }
    return Next::Measure;
}

PerturbObserve::Observed PerturbObserve::observe(double power, double current_density) {
    if (isGain(power, m_best.power, m_threshold)) {
        m_best = Point{m_candidate, power, current_density};
        if (m_phase == Phase::First) {
            m_direction = m_tried == 0 ? 1 : -1;
            m_phase = Phase::Climb;
            return Observed::DirectionFound;
        }
        return Observed::Gain;
    }
    return reject();
}

PerturbObserve::Observed PerturbObserve::noReading() { return reject(); }

// In the first phase a rejection moves on to the other direction, and a second one makes next()
// report NoGain. While climbing it ends the step, with the best point kept.
PerturbObserve::Observed PerturbObserve::reject() {
    if (m_phase == Phase::First)
        ++m_tried;
    else
        m_phase = Phase::Ended;
    return Observed::Rejected;
}

Summary summarise(const std::vector<double>& time, const std::vector<double>& power) {
    Summary s;
    const std::size_t n = std::min(time.size(), power.size());
    if (n == 0) return s;
    s.points = n;
    s.first = power.front();
    s.last = power[n - 1];
    s.duration = time[n - 1];
    double sum = 0.0;
    s.maximum = power.front();
    for (std::size_t i = 0; i < n; ++i) {
        sum += power[i];
        s.maximum = std::max(s.maximum, power[i]);
        // With a first power of 0.020 the limit is 0.016; only the earliest point to reach it is
        // recorded.
        if (!s.time_to_80 && power[i] <= 0.8 * s.first) s.time_to_80 = time[i];
    }
    s.mean = sum / double(n);
    return s;
}

}  // namespace sunvexa::MaxPowerPointTracking
