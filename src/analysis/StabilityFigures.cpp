#include "analysis/StabilityFigures.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace sunvexa::Stability {

namespace {

// A trace longer than this is averaged into this many groups of consecutive samples
// (never across a gap) before its figures are read: a week of tracking points every
// second would otherwise cost seconds of fitting, and the groups lose nothing a figure
// depends on.
constexpr std::size_t kMaxSamples = 4000;
// The fewest samples a trace is smoothed from, and the highest polynomial degree tried.
constexpr std::size_t kSmoothingMin = 9;
constexpr int kMaxDegree = 6;
// Below this noise (relative to the trace's typical value) a trace counts as clean and
// its figures are read from the samples themselves.
constexpr double kCleanNoise = 2e-3;

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 == 1) return *mid;
    return 0.5 * (*mid + *std::max_element(v.begin(), mid));
}

// gap[i]: the interval from sample i to i + 1 is longer than gapFactor times the median
// of the (up to six) intervals around it.
std::vector<bool> findGaps(const std::vector<double>& hours, double gapFactor) {
    const std::size_t n = hours.size();
    std::vector<bool> gap(n > 0 ? n - 1 : 0, false);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        std::vector<double> around;
        for (std::size_t j = i >= 3 ? i - 3 : 0; j + 1 < n && j <= i + 3; ++j)
            if (j != i) around.push_back(hours[j + 1] - hours[j]);
        if (around.empty()) continue;
        const double typical = median(around);
        gap[i] = typical > 0.0 && hours[i + 1] - hours[i] > gapFactor * typical;
    }
    return gap;
}

// The standard deviation of the noise: each inner sample against the straight line
// through its neighbours (a smooth trace leaves almost nothing there), robustly (median
// of the absolute residuals) and scaled for the neighbours' own noise.
double noiseOf(const std::vector<double>& hours, const std::vector<double>& values,
               const std::vector<bool>& gap) {
    std::vector<double> residuals;
    for (std::size_t i = 1; i + 1 < values.size(); ++i) {
        if (gap[i - 1] || gap[i]) continue;
        const double span = hours[i + 1] - hours[i - 1];
        if (span <= 0.0) continue;
        const double w = (hours[i + 1] - hours[i]) / span;  // the weight of the left neighbour
        const double line = w * values[i - 1] + (1.0 - w) * values[i + 1];
        residuals.push_back(std::abs(values[i] - line) / std::sqrt(1.0 + w * w + (1.0 - w) * (1.0 - w)));
    }
    return 1.4826 * median(residuals);
}

// The least-squares polynomial of a degree in time, evaluated at the samples (time scaled
// to -1..1 so the fit stays well conditioned); its squared error goes to `error`.
std::vector<double> polynomialFit(const std::vector<double>& hours, const std::vector<double>& values,
                                  int degree, double& error) {
    const std::size_t n = values.size();
    const double mid = 0.5 * (hours.front() + hours.back());
    const double half = std::max(0.5 * (hours.back() - hours.front()), std::numeric_limits<double>::min());
    Eigen::MatrixXd x(Eigen::Index(n), degree + 1);
    for (std::size_t i = 0; i < n; ++i) {
        const double u = (hours[i] - mid) / half;
        double power = 1.0;
        for (int d = 0; d <= degree; ++d, power *= u) x(Eigen::Index(i), d) = power;
    }
    const Eigen::Map<const Eigen::VectorXd> y(values.data(), Eigen::Index(n));
    const Eigen::VectorXd beta = x.colPivHouseholderQr().solve(y);
    const Eigen::VectorXd fitted = x * beta;
    error = (fitted - y).squaredNorm();
    return std::vector<double>(fitted.data(), fitted.data() + n);
}

// The samples with a reading, in time order (a sample not later than the one before it
// is left out).
Prepared readings(const Trace& trace) {
    Prepared p;
    const std::size_t n = std::min(trace.hours.size(), trace.values.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(trace.hours[i]) || !std::isfinite(trace.values[i])) continue;
        if (!p.hours.empty() && trace.hours[i] <= p.hours.back()) continue;
        p.hours.push_back(trace.hours[i]);
        p.values.push_back(trace.values[i]);
    }
    return p;
}

// Consecutive samples averaged in groups (never across a gap) down to about kMaxSamples.
void thinOut(std::vector<double>& hours, std::vector<double>& values, double gapFactor) {
    if (hours.size() <= kMaxSamples) return;
    const std::vector<bool> gap = findGaps(hours, gapFactor);
    const std::size_t group = (hours.size() + kMaxSamples - 1) / kMaxSamples;
    std::vector<double> h, v;
    double sumH = 0.0, sumV = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < hours.size(); ++i) {
        sumH += hours[i];
        sumV += values[i];
        ++count;
        if (count == group || i + 1 == hours.size() || gap[i]) {
            h.push_back(sumH / double(count));
            v.push_back(sumV / double(count));
            sumH = sumV = 0.0;
            count = 0;
        }
    }
    hours.swap(h);
    values.swap(v);
}

// The continuous two-segment fit: every break between the samples is tried through
// running sums, and the best one refined between its neighbours by golden section.
class TwoSegments {
public:
    TwoSegments(const std::vector<double>& hours, const std::vector<double>& values)
        : m_n(hours.size()), m_u(hours.size()), m_y(values) {
        m_mid = 0.5 * (hours.front() + hours.back());
        m_scale = std::max(0.5 * (hours.back() - hours.front()), std::numeric_limits<double>::min());
        for (std::size_t i = 0; i < m_n; ++i) m_u[i] = (hours[i] - m_mid) / m_scale;
        // Suffix sums of 1, u, u², y, u y from each index to the end.
        m_suffix.assign(m_n + 1, Sums{});
        for (std::size_t i = m_n; i-- > 0;) {
            const Sums& next = m_suffix[i + 1];
            m_suffix[i] = Sums{next.n + 1.0, next.u + m_u[i], next.uu + m_u[i] * m_u[i], next.y + m_y[i],
                               next.uy + m_u[i] * m_y[i]};
        }
        m_yy = std::inner_product(m_y.begin(), m_y.end(), m_y.begin(), 0.0);
    }

    TwoSegmentFit best() const {
        if (m_n < 6) return toHours(line());
        std::size_t bestIndex = 2;
        double bestError = std::numeric_limits<double>::infinity();
        for (std::size_t k = 2; k + 3 <= m_n; ++k) {
            const double e = fitAt(m_u[k]).error;
            if (e < bestError) {
                bestError = e;
                bestIndex = k;
            }
        }
        // Golden section between the neighbours of the best sample.
        double lo = m_u[bestIndex - 1], hi = m_u[bestIndex + 1];
        const double g = 0.5 * (std::sqrt(5.0) - 1.0);
        double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo);
        double e1 = fitAt(x1).error, e2 = fitAt(x2).error;
        for (int step = 0; step < 80 && hi - lo > 1e-13; ++step) {
            if (e1 <= e2) {
                hi = x2;
                x2 = x1;
                e2 = e1;
                x1 = hi - g * (hi - lo);
                e1 = fitAt(x1).error;
            } else {
                lo = x1;
                x1 = x2;
                e1 = e2;
                x2 = lo + g * (hi - lo);
                e2 = fitAt(x2).error;
            }
        }
        Fit chosen = fitAt(0.5 * (lo + hi));
        const Fit atSample = fitAt(m_u[bestIndex]);
        if (atSample.error < chosen.error) chosen = atSample;
        return toHours(chosen);
    }

private:
    struct Sums {
        double n = 0.0, u = 0.0, uu = 0.0, y = 0.0, uy = 0.0;
    };
    struct Fit {
        double a = 0.0, b = 0.0, c = 0.0, breakU = 0.0;
        double error = std::numeric_limits<double>::infinity();
    };

    // One straight line over every sample (too few samples for two segments).
    Fit line() const {
        const Sums& s = m_suffix[0];
        Eigen::Matrix2d m;
        m << s.n, s.u, s.u, s.uu;
        const Eigen::Vector2d beta = m.ldlt().solve(Eigen::Vector2d(s.y, s.uy));
        Fit f;
        f.a = beta[0];
        f.b = beta[1];
        f.breakU = m_u.back();
        f.error = 0.0;
        return f;
    }

    Fit fitAt(double breakU) const {
        const Sums& all = m_suffix[0];
        const std::size_t first = std::size_t(std::upper_bound(m_u.begin(), m_u.end(), breakU) - m_u.begin());
        const Sums& t = m_suffix[first];
        const double sh = t.u - breakU * t.n;
        const double shh = t.uu - 2.0 * breakU * t.u + breakU * breakU * t.n;
        const double suh = t.uu - breakU * t.u;
        const double shy = t.uy - breakU * t.y;
        Eigen::Matrix3d m;
        m << all.n, all.u, sh, all.u, all.uu, suh, sh, suh, shh;
        const Eigen::Vector3d rhs(all.y, all.uy, shy);
        Fit f;
        if (t.n < 2.0 || std::abs(m.determinant()) < 1e-12 * m.norm()) return f;
        const Eigen::Vector3d beta = m.fullPivLu().solve(rhs);
        f.a = beta[0];
        f.b = beta[1];
        f.c = beta[2];
        f.breakU = breakU;
        f.error = std::max(0.0, m_yy - beta.dot(rhs));
        return f;
    }

    TwoSegmentFit toHours(const Fit& f) const {
        TwoSegmentFit out;
        out.b = f.b / m_scale;
        out.c = f.c / m_scale;
        out.a = f.a - f.b * m_mid / m_scale;
        out.breakHours = f.breakU * m_scale + m_mid;
        return out;
    }

    std::size_t m_n;
    std::vector<double> m_u;
    const std::vector<double>& m_y;
    std::vector<Sums> m_suffix;
    double m_yy = 0.0;
    double m_mid = 0.0, m_scale = 1.0;
};

// The trace as the best of a few least-squares models: polynomials in time of degree 1 to
// kMaxDegree and the continuous two-segment line, chosen by the Bayesian information
// criterion (the fit's error against its number of parameters), evaluated at the samples.
std::vector<double> smoothedByModel(const std::vector<double>& hours, const std::vector<double>& values) {
    const double n = double(values.size());
    const auto criterion = [n](double error, int parameters) {
        return n * std::log(std::max(error, std::numeric_limits<double>::min()) / n) +
               parameters * std::log(n);
    };
    std::vector<double> best;
    double bestCriterion = std::numeric_limits<double>::infinity();
    for (int degree = 1; degree <= kMaxDegree && degree + 2 < int(values.size()); ++degree) {
        double error = 0.0;
        std::vector<double> fitted = polynomialFit(hours, values, degree, error);
        const double c = criterion(error, degree + 1);
        if (c < bestCriterion) {
            bestCriterion = c;
            best = std::move(fitted);
        }
    }
    const TwoSegmentFit hinge = TwoSegments(hours, values).best();
    std::vector<double> fitted(values.size());
    double error = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        fitted[i] = hinge.at(hours[i]);
        error += (fitted[i] - values[i]) * (fitted[i] - values[i]);
    }
    if (criterion(error, 4) < bestCriterion) best = std::move(fitted);
    return best;
}

// The first time after sample `from` that the trace is at or below `level`, linearly
// interpolated between the two samples around it.
std::optional<Crossing> firstCrossing(const Prepared& p, const std::vector<double>& s, double level,
                                      std::size_t from) {
    if (s[from] <= level) return Crossing{p.hours[from], false, false};
    for (std::size_t j = from + 1; j < s.size(); ++j) {
        if (s[j] > level) continue;
        const double share = (s[j - 1] - level) / (s[j - 1] - s[j]);
        return Crossing{p.hours[j - 1] + share * (p.hours[j] - p.hours[j - 1]), false, p.gapAfter[j - 1]};
    }
    return std::nullopt;
}

// Where the trend after burn-in (the fit's second segment) reaches `level`, never before
// the end of the run; none when that trend does not fall.
std::optional<Crossing> extrapolated(const TwoSegmentFit& fit, double level, double lastHours) {
    const double slope = fit.secondSlope();
    // A trend flat to rounding never gets there.
    if (!(slope < 0.0) || -slope * std::max(lastHours, 1.0) < 1e-9 * std::abs(level)) return std::nullopt;
    const double hours = (level - fit.second(0.0)) / slope;
    return Crossing{std::max(hours, lastHours), true, false};
}

double valueAt(const Prepared& p, const std::vector<double>& s, double hours) {
    const auto after = std::lower_bound(p.hours.begin(), p.hours.end(), hours);
    if (after == p.hours.begin()) return s.front();
    if (after == p.hours.end()) return s.back();
    const std::size_t j = std::size_t(after - p.hours.begin());
    const double share = (hours - p.hours[j - 1]) / (p.hours[j] - p.hours[j - 1]);
    return s[j - 1] + share * (s[j] - s[j - 1]);
}

}  // namespace

Prepared prepare(const Trace& trace, const Options& options) {
    Prepared p = readings(trace);
    thinOut(p.hours, p.values, options.gapFactor);
    p.gapAfter = findGaps(p.hours, options.gapFactor);
    p.noise = noiseOf(p.hours, p.values, p.gapAfter);
    std::vector<double> magnitudes(p.values.size());
    std::transform(p.values.begin(), p.values.end(), magnitudes.begin(),
                   [](double v) { return std::abs(v); });
    p.smoothed = p.values.size() >= kSmoothingMin && p.noise > kCleanNoise * median(magnitudes);
    p.smooth = p.smoothed ? smoothedByModel(p.hours, p.values) : p.values;
    return p;
}

std::optional<Figures> figuresOf(const Trace& trace, const Options& options) {
    const Prepared p = prepare(trace, options);
    const std::size_t n = p.hours.size();
    if (n < 2) return std::nullopt;
    const std::vector<double>& s = p.smooth;

    Figures f;
    f.samples = int(n);
    f.noise = p.noise;
    f.smoothed = p.smoothed;
    f.e0 = s.front();

    // A trace that first rises is counted against its maximum, when the rise stands out
    // of what is left of the noise after smoothing.
    const std::size_t top = std::size_t(std::max_element(s.begin(), s.end()) - s.begin());
    const double rise = p.smoothed ? 3.0 * p.noise * std::sqrt((kMaxDegree + 1.0) / double(n)) : 0.0;
    const std::size_t from = s[top] > f.e0 + rise ? top : 0;
    f.reference = s[from];
    f.referenceHours = p.hours[from];
    f.t95 = firstCrossing(p, s, 0.95 * f.reference, from);
    f.t80 = firstCrossing(p, s, 0.80 * f.reference, from);

    f.fit = TwoSegments(p.hours, p.values).best();
    const double start = p.hours.front();
    const double s1 = f.fit.firstSlope(), s2 = f.fit.secondSlope();
    const double loss = f.e0 != 0.0 ? -s1 * (f.fit.breakHours - start) / std::abs(f.e0) * 100.0 : 0.0;
    const bool steeper = s2 >= 0.0 || s1 <= 3.0 * s2;
    if (s1 < 0.0 && f.fit.breakHours > start && steeper && loss >= 3.0)
        f.burnIn = BurnIn{f.fit.breakHours, loss};
    f.es = f.burnIn ? f.fit.second(start) : f.e0;
    if (f.burnIn) {
        f.ts95 = firstCrossing(p, s, 0.95 * f.es, 0);
        f.ts80 = firstCrossing(p, s, 0.80 * f.es, 0);
    } else {
        f.ts95 = f.t95;
        f.ts80 = f.t80;
    }
    f.te80 = f.t80 ? f.t80 : extrapolated(f.fit, 0.80 * f.reference, p.hours.back());
    f.tse80 = f.ts80 ? f.ts80 : extrapolated(f.fit, 0.80 * f.es, p.hours.back());

    if (p.hours.back() >= 1000.0) {
        f.at1000 = valueAt(p, s, 1000.0);
    } else {
        f.at1000 = std::max(0.0, f.fit.second(1000.0));
        f.at1000Extrapolated = true;
    }
    return f;
}

EnergyYield energyYieldOf(const Trace& powerDensity, const Options& options) {
    const Prepared p = readings(powerDensity);
    const std::vector<bool> gap = findGaps(p.hours, options.gapFactor);
    EnergyYield y;
    for (std::size_t i = 0; i + 1 < p.hours.size(); ++i) {
        if (gap[i]) continue;
        const double dt = p.hours[i + 1] - p.hours[i];
        // mW/cm² is 10 W/m².
        y.whPerM2 += 10.0 * 0.5 * (p.values[i] + p.values[i + 1]) * dt;
        y.measuredHours += dt;
    }
    if (y.measuredHours > 0.0) y.perDay = y.whPerM2 / y.measuredHours * 24.0;
    return y;
}

std::optional<double> hysteresisIndex(double pceReverse, double pceForward) {
    if (!(pceReverse > 0.0) || !std::isfinite(pceForward)) return std::nullopt;
    return (pceReverse - pceForward) / pceReverse;
}

std::optional<StabilisedOutput> stabilisedOutputOf(const Trace& powerDensity) {
    const Prepared p = readings(powerDensity);
    if (p.hours.empty()) return std::nullopt;
    const double from = p.hours.back() - 0.1 * (p.hours.back() - p.hours.front());
    double sum = 0.0, sumSquares = 0.0;
    int count = 0;
    for (std::size_t i = 0; i < p.hours.size(); ++i) {
        if (p.hours[i] < from) continue;
        sum += p.values[i];
        sumSquares += p.values[i] * p.values[i];
        ++count;
    }
    StabilisedOutput out;
    out.samples = count;
    out.mean = sum / count;
    const double variance = count > 1 ? std::max(0.0, (sumSquares - sum * out.mean) / (count - 1)) : 0.0;
    out.relativeSpread = out.mean != 0.0 ? std::sqrt(variance) / std::abs(out.mean) : 0.0;
    return out;
}

}  // namespace sunvexa::Stability
