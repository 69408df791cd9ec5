// Single-diode solar cell: I = I0 (exp((V - I Rs) / (n Vt)) - 1) + (V - I Rs) / Rsh - Iph,
// in the sign of a source-measure unit (negative current in the power quadrant).
#pragma once

namespace sim {

struct CellParams {
    double area = 0.0256;  // cm²
    double jph = 0.0222;   // photocurrent density at one sun and 25 °C, A/cm²
    double i0 = 1.4e-16;   // saturation current at 25 °C, A
    double ideality = 1.5;
    double rs = 117.0;      // series resistance, Ω
    double rsh = 80000.0;   // shunt resistance, Ω
    bool connected = true;  // false: an open (dead) pixel, no current at all
};

// The design the twelve pixels are made from: their area and the area-specific
// parameters (each pixel varies slightly around them, seeded). The defaults are a good
// small perovskite pixel: Jsc about 22 mA/cm², Voc about 1.1 V, FF about 0.78.
struct PixelDesign {
    double area = 0.0256;  // cm²
    double jph = 0.0222;   // photocurrent density at one sun and 25 °C, A/cm²
    double j0 = 9.5e-15;   // saturation current density at 25 °C, A/cm²
    double ideality = 1.5;
    double rs_area = 3.0;      // series resistance times area, Ω cm²
    double rsh_area = 2000.0;  // shunt resistance times area, Ω cm²
};

// The pixels sunvexa-sim serves by default, made to suit the program's panels as they
// come: 1 cm² (the default pixel area) and Voc about 0.95 V, inside the default sweep
// from -1 V to 1 V, so a first run with untouched settings gives realistic figures
// (PCE about 16 %, FF about 0.75).
PixelDesign demoPixelDesign();

// Operating conditions of one evaluation.
struct CellConditions {
    double suns = 1.0;  // illumination; 0 is dark
    double temperature_c = 25.0;
    double photo_factor = 1.0;  // ageing loss of photocurrent (1: fresh)
    double rs_factor = 1.0;     // ageing growth of series resistance (1: fresh)
    // Slow drift of the whole characteristic towards lower voltages (V): the cell at V
    // behaves as the fresh cell at V + voltage_shift, so its maximum power point moves down.
    double voltage_shift = 0.0;
};

// The terminal current in amperes at the applied voltage, solved to machine precision.
double cellCurrent(const CellParams& cell, const CellConditions& conditions, double voltage);

// The cell's maximum power point: the voltage between 0 and the open-circuit voltage
// where it delivers the most power (-V·I), found by golden-section search to about 1e-9 V.
// A cell that delivers no power there (dark, open) gives power 0 at 0 V.
struct PowerPoint {
    double voltage = 0.0;  // V
    double power = 0.0;    // W, positive when generating
};
PowerPoint maximumPowerPoint(const CellParams& cell, const CellConditions& conditions);

}  // namespace sim
