#include "sim/DiodeCell.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sim {
namespace {

constexpr double kBoltzmannOverCharge = 8.617333262e-5;  // V/K
constexpr double kBandGap = 1.6;                         // eV, sets the temperature law of I0
constexpr double kReferenceKelvin = 298.15;

struct Junction {
    double i0, nvt, iph, rsh;
    // Current through the junction branch (diode + shunt - light) at junction voltage vj.
    double current(double vj) const {
        const double x = std::min(vj / nvt, 700.0);
        return i0 * std::expm1(x) + vj / rsh - iph;
    }
    double slope(double vj) const {
        const double x = std::min(vj / nvt, 700.0);
        return i0 / nvt * std::exp(x) + 1.0 / rsh;
    }
};

}  // namespace

PixelDesign demoPixelDesign() {
    PixelDesign d;
    d.area = 1.0;
    d.j0 = 4.4e-13;  // Voc = n Vt ln(Jph / J0) ≈ 0.95 V
    return d;
}

double cellCurrent(const CellParams& cell, const CellConditions& c, double appliedVoltage) {
    if (!cell.connected) return 0.0;
    const double voltage = appliedVoltage + c.voltage_shift;
    const double kelvin = c.temperature_c + 273.15;
    const double vt = kBoltzmannOverCharge * kelvin;
    Junction j;
    j.nvt = cell.ideality * vt;
    j.i0 = cell.i0 * std::pow(kelvin / kReferenceKelvin, 3.0) *
           std::exp(kBandGap / kBoltzmannOverCharge * (1.0 / kReferenceKelvin - 1.0 / kelvin));
    // Photocurrent rises slightly with temperature (about 0.05 %/K).
    j.iph = cell.jph * cell.area * std::max(0.0, c.suns) * c.photo_factor *
            (1.0 + 5e-4 * (c.temperature_c - 25.0));
    j.rsh = cell.rsh;
    const double rs = cell.rs * c.rs_factor;
    if (rs <= 0.0) return j.current(voltage);

    // Solve g(vj) = vj + rs * I(vj) - V = 0 for the junction voltage; g rises strictly,
    // so bracket the root and refine by Newton steps kept inside the bracket.
    auto g = [&](double vj) { return vj + rs * j.current(vj) - voltage; };
    double lo = voltage, hi = voltage;
    double step = 0.05;
    if (g(voltage) < 0) {
        do {
            lo = hi;
            hi += step;
            step *= 2;
        } while (g(hi) < 0);
    } else {
        do {
            hi = lo;
            lo -= step;
            step *= 2;
        } while (g(lo) > 0);
    }
    double vj = 0.5 * (lo + hi);
    for (int i = 0; i < 200; ++i) {
        const double f = g(vj);
        if (f == 0.0) break;
        if (f < 0)
            lo = vj;
        else
            hi = vj;
        double next = vj - f / (1.0 + rs * j.slope(vj));
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (next == vj ||
            hi - lo <= 4 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::fabs(vj))) {
            vj = next;
            break;
        }
        vj = next;
    }
    return j.current(vj);
}

PowerPoint maximumPowerPoint(const CellParams& cell, const CellConditions& conditions) {
    auto power = [&](double v) { return -v * cellCurrent(cell, conditions, v); };
    if (!(cellCurrent(cell, conditions, 0.0) < 0.0)) return {};
    // The current rises with the voltage: bracket the open-circuit voltage, then bisect.
    double lo = 0.0, hi = 0.1;
    while (cellCurrent(cell, conditions, hi) < 0.0 && hi < 100.0) {
        lo = hi;
        hi *= 2.0;
    }
    for (int i = 0; i < 60 && hi - lo > 1e-12; ++i) {
        const double mid = 0.5 * (lo + hi);
        (cellCurrent(cell, conditions, mid) < 0.0 ? lo : hi) = mid;
    }
    // The power has one maximum between 0 V and the open-circuit voltage.
    const double ratio = 0.5 * (std::sqrt(5.0) - 1.0);
    double a = 0.0, b = hi;
    double x1 = b - ratio * (b - a), x2 = a + ratio * (b - a);
    double p1 = power(x1), p2 = power(x2);
    while (b - a > 1e-9) {
        if (p1 < p2) {
            a = x1;
            x1 = x2;
            p1 = p2;
            x2 = a + ratio * (b - a);
            p2 = power(x2);
        } else {
            b = x2;
            x2 = x1;
            p2 = p1;
            x1 = b - ratio * (b - a);
            p1 = power(x1);
        }
    }
    const double v = 0.5 * (a + b);
    return {v, power(v)};
}

}  // namespace sim
