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

}  // namespace sim
