#include "analysis/SolarCharacterisation.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "base/Errors.h"

namespace sunvexa::SolarCharacterisation {

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

struct Line {
    double slope;
    double intercept;
};

// Least-squares straight line J = slope * V + intercept over [from, to).
Line fitLine(const std::vector<double>& v, const std::vector<double>& j, std::size_t from, std::size_t to) {
    const Eigen::Index n = Eigen::Index(to - from);
    bool allEqual = true;
    for (std::size_t i = from + 1; i < to; ++i)
        if (v[i] != v[from]) allEqual = false;
    if (allEqual)
        throw ValueError(
            QStringLiteral("Cannot fit a straight line: every voltage of the fit window is %1 V.")
                .arg(v[from]));
    MatrixXd a(n, 2);
    VectorXd y(n);
    for (Eigen::Index r = 0; r < n; ++r) {
        a(r, 0) = v[from + r];
        a(r, 1) = 1.0;
        y(r) = j[from + r];
    }
    const VectorXd c = a.colPivHouseholderQr().solve(y);
    return {c(0), c(1)};
}

// Least-squares parabola J = a V² + b V + c over [from, to). Columns are scaled to unit
// norm and the minimum-norm solution is taken, so a window of fewer than three distinct
// voltages still gives coefficients.
Eigen::Vector3d fitParabola(const std::vector<double>& v, const std::vector<double>& j, std::size_t from,
                            std::size_t to) {
    const Eigen::Index n = Eigen::Index(to - from);
    MatrixXd a(n, 3);
    VectorXd y(n);
    for (Eigen::Index r = 0; r < n; ++r) {
        const double x = v[from + r];
        a(r, 0) = x * x;
        a(r, 1) = x;
        a(r, 2) = 1.0;
        y(r) = j[from + r];
    }
    Eigen::Vector3d scale;
    for (int c = 0; c < 3; ++c) {
        const double norm = a.col(c).norm();
        scale(c) = norm > 0.0 ? norm : 1.0;
        a.col(c) /= scale(c);
    }
    const VectorXd c = a.completeOrthogonalDecomposition().solve(y);
    return Eigen::Vector3d(c(0) / scale(0), c(1) / scale(1), c(2) / scale(2));
}

// Index of the smallest magnitude; a later equal magnitude replaces the kept one.
std::size_t closestToZero(const std::vector<double>& x) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < x.size(); ++i)
        if (std::abs(x[i]) <= std::abs(x[best])) best = i;
    return best;
}

void checkSweep(const std::vector<double>& v, const std::vector<double>& j) {
    if (v.empty() || v.size() != j.size())
        throw ValueError(
            QStringLiteral("A sweep needs voltages and current densities of equal, non-zero length "
                           "(%1 and %2 given).")
                .arg(v.size())
                .arg(j.size()));
}

}  // namespace

std::pair<Figure, Figure> calculateJscRsh(const std::vector<double>& v, const std::vector<double>& j) {
    checkSweep(v, j);
    // A sweep that ends at 0 V spans it, also when its voltages were built step by step and
    // its last one carries the rounding of the steps (1.2 V down by 0.1 V ends at 1.4e-16 V):
    // such an end is taken as 0 V here (far below any instrument's resolution), so the sweep
    // back of a sweep from 0 V has its figures. The short-circuit current is then the fitted
    // intercept at 0 V, as for any sweep without a point at exactly 0 V.
    constexpr double kZeroVolts = 1e-9;
    if (v.front() > kZeroVolts || v.back() < -kZeroVolts)
        return {Figure::undetermined(), Figure::undetermined()};

    const std::size_t k = closestToZero(v);
    const std::size_t from = k >= 4 ? k - 4 : 0;
    const std::size_t to = std::min(v.size(), k + 5);
    const Line line = fitLine(v, j, from, to);

    Figure jsc{line.intercept};
    const Figure shunt{line.slope == 0.0 ? std::numeric_limits<double>::infinity()
                                         : std::abs(1.0 / line.slope)};
    // A measured point at exactly 0 V beats the fitted intercept.
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] == 0.0) {
            jsc = Figure{j[i]};
            break;
        }
    }
    return {jsc, shunt};
}

std::pair<Figure, Figure> calculateVocRs(const std::vector<double>& v, const std::vector<double>& j) {
    checkSweep(v, j);
    if (j.back() < 0.0) return {Figure::undetermined(), Figure::undetermined()};

    const std::size_t k = closestToZero(j);
    const std::size_t from = k >= 4 ? k - 4 : 0;
    const std::size_t to = std::min(v.size(), k + 4);
    const Eigen::Vector3d p = fitParabola(v, j, from, to);
    const double a = p(0), b = p(1), c = p(2);

    // The negative current density closest to zero and the smallest positive one in the
    // window; the first point holding each gives its voltage.
    std::size_t neg = to, pos = to;
    for (std::size_t i = from; i < to; ++i) {
        if (j[i] < 0.0 && (neg == to || j[i] > j[neg])) neg = i;
        if (j[i] > 0.0 && (pos == to || j[i] < j[pos])) pos = i;
    }
    if (neg == to || pos == to) return {Figure::undetermined(), Figure::undetermined()};
    const double vn = v[neg], vp = v[pos], jn = j[neg], jp = j[pos];

    auto between = [&](double r) { return r > vn && r < vp; };
    bool found = false;
    double voc = 0.0;
    const double disc = b * b - 4.0 * a * c;
    if (a != 0.0 && disc >= 0.0) {
        // r1 = (-b + sqrt(disc)) / 2a, r2 = (-b - sqrt(disc)) / 2a, computed without cancellation.
        const double sq = std::sqrt(disc);
        const double q = -0.5 * (b + std::copysign(sq, b));
        double r1, r2;
        if (q == 0.0) {
            r1 = r2 = 0.0;
        } else if (b >= 0.0) {
            r1 = c / q;
            r2 = q / a;
        } else {
            r1 = q / a;
            r2 = c / q;
        }
        if (between(r1)) {
            voc = r1;
            found = true;
        } else if (between(r2)) {
            voc = r2;
            found = true;
        }
    }
    if (!found) {
        // The straight line through (Vn, Jn) and (Vp, Jp) crosses zero current here; a
        // vertical line (equal voltages) crosses at that voltage.
        if (vp == vn) {
            voc = vn;
        } else {
            const double slope = (jp - jn) / (vp - vn);
            const double intercept = jn - slope * vn;
            voc = -intercept / slope;
        }
    }
    const double dj = 2.0 * a * voc + b;
    const Figure series{dj == 0.0 ? std::numeric_limits<double>::infinity() : std::abs(1.0 / dj)};
    return {Figure{voc}, series};
}

MetricMap calculateMetrics(const std::vector<double>& voltage, const std::vector<double>& current_density,
                           double illumination, double pixel_area) {
    checkSweep(voltage, current_density);
    std::vector<double> v = voltage, j = current_density;
    if (v.front() > v.back()) {
        std::reverse(v.begin(), v.end());
        std::reverse(j.begin(), j.end());
    }

    MetricMap m;
    std::tie(m.jsc, m.shunt) = calculateJscRsh(v, j);
    std::tie(m.voc, m.series) = calculateVocRs(v, j);

    // Maximum power point: the most negative power density, the first of equal ones.
    std::size_t best = 0;
    double bestPower = v[0] * j[0];
    for (std::size_t i = 1; i < v.size(); ++i) {
        const double p = v[i] * j[i];
        if (p < bestPower) {
            bestPower = p;
            best = i;
        }
    }
    const double pMax = std::abs(bestPower);
    m.p_max_v = Figure{v[best]};
    m.p_max_j = Figure{j[best]};

    if (m.jsc.value == 0.0 || m.voc.value == 0.0)
        m.ff = Figure::undetermined();
    else
        m.ff = Figure{std::abs(100.0 * pMax / (m.jsc.value * m.voc.value))};

    m.pce =
        Figure{illumination == 0.0 ? 0.0 : std::abs(m.ff.value * m.jsc.value * m.voc.value / illumination)};
    m.p_max = Figure{pMax * pixel_area};
    return m;
}

}  // namespace sunvexa::SolarCharacterisation
