// Perturb-and-observe maximum power point tracking, without any instrument: the decision
// of which voltage to try next, and whether a measured power is a gain. The tracking
// engine measures at the voltages this unit asks for and feeds the powers back.
//
// Powers are signed products of voltage and current density (W/cm²): a generating cell
// delivers negative power, so a more negative power is a larger power.
#pragma once

#include <optional>
#include <vector>

namespace sunvexa::MaxPowerPointTracking {

// A gain is an increase of the delivered power by more than the threshold; an increase of
// exactly the threshold is not a gain.
inline bool isGain(double power, double best, double threshold) { return power < best - threshold; }

struct Point {
    double voltage = 0.0;          // V, the set voltage
    double power = 0.0;            // W/cm², signed
    double current_density = 0.0;  // A/cm²
};

// One tracking step of one target. The step first tries one perturbation up and one down
// from the held point; once a direction gains, it keeps stepping that way until a step no
// longer gains. A candidate outside [min_v, max_v] ends the step (and the run).
class PerturbObserve {
public:
    enum class Next {
        Measure,      // measure at candidate()
        OutOfBounds,  // candidate() lies outside the voltage window
        NoGain,       // neither first direction gained
        Final,        // the climb has ended; best() is the maximum found
    };
    enum class Observed {
        Rejected,        // no gain; the best point is unchanged
        DirectionFound,  // the first gain: direction() now holds the climbing direction
        Gain,            // a further gain while climbing
    };

    PerturbObserve(double perturbation, double min_v, double max_v, double threshold)
        : m_perturbation(perturbation), m_min_v(min_v), m_max_v(max_v), m_threshold(threshold) {}

    // Starts a step from the point measured at the held voltage.
    void begin(const Point& held);
    // What to do now; for Measure and OutOfBounds, candidate() is the voltage concerned.
    Next next();
    // The power and current density measured at candidate().
    Observed observe(double power, double current_density);
    // The instrument gave no reading at candidate() (out of range, compliance): no gain.
    Observed noReading();

    bool climbing() const { return m_phase == Phase::Climb; }
    double candidate() const { return m_candidate; }
    const Point& best() const { return m_best; }
    int direction() const { return m_direction; }

private:
    enum class Phase { First, Climb, Ended };

    Observed reject();

    double m_perturbation, m_min_v, m_max_v, m_threshold;
    Phase m_phase = Phase::Ended;
    int m_tried = 0;  // first-step directions tried: +1 first, then -1
    int m_direction = 1;
    double m_candidate = 0.0;
    Point m_best;
};

// Summary of a tracking history (times in seconds, absolute powers in W/cm²).
struct Summary {
    std::size_t points = 0;
    double first = 0.0, last = 0.0, mean = 0.0, maximum = 0.0;
    double duration = 0.0;  // time of the last point
    // Time of the first point at or below 80 % of the first power, when there is one.
    std::optional<double> time_to_80;
};

// The sequences are of equal length; an empty history gives an empty summary.
Summary summarise(const std::vector<double>& time, const std::vector<double>& power);

}  // namespace sunvexa::MaxPowerPointTracking
