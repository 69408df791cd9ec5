// The fields of the settings panels as plain data: one table per section, each row the
// key the profile stores, the kind of box that shows it, its limits, decimals and step,
// its value when the panel is built and when a profile lacks the key, and the texts
// beside it and in a refusal. The panels turn the rows into boxes, the profile restore
// converts stored texts through them and the run check holds a record against them, so
// a limit is written once. The shown value is the stored value for every number (the
// unit is in the label); combo boxes store their index and radio pairs 1 for the first
// choice.
#pragma once

#include <QString>
#include <cstddef>

#include "base/SettingsRecord.h"

namespace sunvexa::SettingsFields {

enum class Kind {
    Number,   // QDoubleSpinBox
    Volt,     // VoltSpinBox: a number box with the voltage look
    Integer,  // QSpinBox
    Combo,    // a combo box of `items` items; a stored code outside them carries -1
    Radio,    // a pair of radio buttons; any non-zero stored code is the first choice
    Text,     // a line edit; initial and fallback are `text`
    Folder,   // the save folder; initial and fallback are the user's home folder
    Derived,  // kept by the section's own rule (address, pixel lists, channels)
};

struct Field {
    const char* key = "";
    Kind kind = Kind::Derived;
    double minimum = 0.0;
    double maximum = 0.0;
    int decimals = 0;
    double step = 0.0;
    double initial = 0.0;               // when the panel is built (a code for Combo and Radio)
    double fallback = 0.0;              // when a profile lacks the key
    int items = 0;                      // Combo and Radio: the codes 0 to items - 1
    const char* text = "";              // Text: initial value and fallback
    const char* label = "";             // beside the box, with its unit
    const char* name = "";              // in a refusal ("The start voltage (V)")
    const char* zeroRefusal = nullptr;  // when given, the refusal of zero and below
    const char* atLeast = nullptr;      // key of the row whose value is this row's lower limit
};

constexpr Field row(const char* key, Kind kind, const char* label, const char* name = "") {
    Field field;
    field.key = key;
    field.kind = kind;
    field.label = label;
    field.name = name;
    return field;
}
constexpr Field limits(Field field, double minimum, double maximum, int decimals, double step, double initial,
                       double fallback) {
    field.minimum = minimum;
    field.maximum = maximum;
    field.decimals = decimals;
    field.step = step;
    field.initial = initial;
    field.fallback = fallback;
    return field;
}
constexpr Field number(const char* key, double minimum, double maximum, int decimals, double step,
                       double initial, double fallback, const char* label, const char* name) {
    return limits(row(key, Kind::Number, label, name), minimum, maximum, decimals, step, initial, fallback);
}
// Volt boxes span -10.5 V to 10.5 V and step by 0.01 like every VoltSpinBox.
constexpr Field volt(const char* key, int decimals, double initial, double fallback, const char* label,
                     const char* name, const char* atLeast = nullptr) {
    Field field = limits(row(key, Kind::Volt, label, name), -10.5, 10.5, decimals, 0.01, initial, fallback);
    field.atLeast = atLeast;
    return field;
}
constexpr Field integer(const char* key, int minimum, int maximum, int initial, int fallback,
                        const char* label, const char* name) {
    return limits(row(key, Kind::Integer, label, name), minimum, maximum, 0, 1.0, initial, fallback);
}
constexpr Field combo(const char* key, int items, int initial, int fallback, const char* label,
                      const char* name) {
    Field field = limits(row(key, Kind::Combo, label, name), 0.0, items - 1, 0, 1.0, initial, fallback);
    field.items = items;
    return field;
}
constexpr Field radio(const char* key, int initial, int fallback, const char* label, const char* name) {
    Field field = limits(row(key, Kind::Radio, label, name), 0.0, 1.0, 0, 1.0, initial, fallback);
    field.items = 2;
    return field;
}
constexpr Field text(const char* key, const char* value, const char* label) {
    Field field = row(key, Kind::Text, label);
    field.text = value;
    return field;
}
constexpr Field folder(const char* key, const char* label) { return row(key, Kind::Folder, label); }
constexpr Field derived(const char* key, const char* label = "") { return row(key, Kind::Derived, label); }
constexpr Field aboveZero(Field field, const char* refusal) {
    field.zeroRefusal = refusal;
    return field;
}

// One section's rows in the panel's order (the order of the keys in a profile).
struct Table {
    const char* section;
    const Field* rows;
    std::size_t count;

    const Field* begin() const { return rows; }
    const Field* end() const { return rows + count; }
    // The row of `key`; throws std::out_of_range when the table has none.
    const Field& operator[](const char* key) const;
};

// ---- Rows shared by several sections ------------------------------------------------
inline constexpr Field ADDRESS = derived("address", "System Address");
inline constexpr Field I_RANGE = combo("i_range", 6, 0, 0, "Current Range", "Current range");
inline constexpr Field OSR = combo("osr", 9, 5, 5, "Sampling Rate", "Sampling rate");
inline constexpr Field PIXEL_AREA = aboveZero(number("pixel_area", 0.0001, 100000.0, 4, 0.1, 1.0, 10.0,
                                                     "Pixel Area (cm<sup>2</sup>)", "The pixel area (cm^2)"),
                                              "The pixel area must be above zero.");
inline constexpr Field INVERTED = radio("inverted", 0, 0, "Inverted Device", "Inverted");
inline constexpr Field SHUTTER = radio("shutter", 0, 0, "Use Shutter", "Shutter");

// "SYSTEM" of the Characterisation, Lifetime and Stabilised tabs.
inline constexpr Field SYSTEM_ROWS[] = {
    ADDRESS,
    combo("smu_no", 2, 0, 0, "Voltage Source", "Channel"),
    I_RANGE,
    OSR,
};
// "SYSTEM" of the Max Power Point tab.
inline constexpr Field MPPT_SYSTEM_ROWS[] = {ADDRESS, I_RANGE, OSR};

inline constexpr Field JV_ROWS[] = {
    volt("start_v", 2, -1.0, 0.0, "Start Voltage (V)", "The start voltage (V)"),
    volt("end_v", 2, 1.0, 1.0, "End Voltage (V)", "The end voltage (V)"),
    volt("inc_v", 3, 0.1, 0.01, "Voltage Increment (V)", "The voltage increment (V)"),
    number("settle_time", 0.0, 100.0, 3, 0.001, 0.0, 0.0, "Voltage Settle Time (s)", "The settling time (s)"),
    number("illumination", 0.0, 1000.0, 3, 1.0, 100.0, 100.0, "Illumination (mW.cm<sup>-2</sup>)",
           "The illumination (mW/cm^2)"),
    radio("hysteresis", 0, 0, "Hysteresis I-V", "Hysteresis"),
    SHUTTER,
};

inline constexpr Field LIFETIME_ROWS[] = {
    number("duration", 0.0, 10000.0, 2, 1.0, 24.0, 1.0, "Duration (Hours)", "The duration (hours)"),
    number("interval", 0.0, 99.99, 2, 1.0, 0.0, 0.0, "Interval (mins)", "The interval (minutes)"),
    combo("hold_v", 3, 1, 1, "Hold Voltage", "Hold mode"),  // Short-Circuit, Maximum Power, Open-Circuit
};

inline constexpr Field STABILISED_ROWS[] = {
    volt("voltage", 2, 1.0, 0.0, "Voltage (V)", "The voltage (V)"),
    number("duration", 0.01, 1000000.0, 2, 1.0, 1.0, 1.0, "Total Time (mins)", "The total time (minutes)"),
    number("interval", 0.0, 300.0, 2, 1.0, 0.0, 0.0, "Measurement Interval (s)",
           "The measurement interval (s)"),
    SHUTTER,
};

// The voltage window keeps min_v <= max_v: max_v's lower limit is min_v.
inline constexpr Field MPPT_ROWS[] = {
    number("duration", 0.0, 10000.0, 2, 1.0, 24.0, 1.0, "Duration (Hours)", "The duration (hours)"),
    integer("interval", 0, 99, 0, 0, "Interval (s)", "The interval (s)"),
    number("settle_time", 0.0, 100.0, 3, 0.001, 0.0, 0.0, "Voltage Settle Time (s)", "The settling time (s)"),
    volt("min_v", 2, -10.0, -10.0, "Minimum Voltage (V)", "The minimum voltage (V)"),
    volt("max_v", 2, 10.0, 10.0, "Maximum Voltage (V)", "The maximum voltage (V)", "min_v"),
    number("perturb_v", 0.4, 10000.0, 1, 0.1, 0.4, 0.05, "Voltage Perturbation (mV)",
           "The voltage perturbation (mV)"),
    number("threshold", 0.0, 2000.0, 4, 0.0001, 0.0001, 0.0001, "Threshold (mW/cm\xC2\xB2)",
           "The threshold (mW/cm^2)"),
};

// Riding through drop-outs of the instrument (models/RideThrough.h), an option of the
// Lifetime, Max Power Point and Stabilised Current runs: minutes, kept in the mode's section
// only when on (absent or 0: off), so it is in no table and a profile without it is as ever.
inline constexpr Field RIDE_THROUGH = number("ride_through", 0.0, 10080.0, 1, 1.0, 10.0, 0.0,
                                             "Ride through drop-outs", "The ride-through time (minutes)");

// "DEVICE" of the Characterisation, Lifetime and Stabilised tabs.
inline constexpr Field DEVICE_ROWS[] = {
    combo("switching", 3, 0, 0, "Pixel Switching", "Pixel switching"),  // Automated, External, Manual
    derived("pixel_list", "Pixels to Measure"),
    PIXEL_AREA,
    INVERTED,
};
// "DEVICE" of the Max Power Point tab.
inline constexpr Field MPPT_DEVICE_ROWS[] = {
    combo("system_type", 3, 0, 0, "System Type", "System type"),
    derived("pixel", "Pixel to Measure"),
    derived("channels", "Channels to Measure"),
    derived("measurement_targets"),
    PIXEL_AREA,
    INVERTED,
};

inline constexpr Field SAVE_ROWS[] = {
    radio("auto_save", 1, 1, "", "Automatic saving"),
    folder("directory", "Save Directory"),
    text("device", "Device 1", "Device Label"),
};

template <std::size_t N>
constexpr Table table(const char* section, const Field (&rows)[N]) {
    return {section, rows, N};
}

inline constexpr Table SYSTEM = table("SYSTEM", SYSTEM_ROWS);
inline constexpr Table MPPT_SYSTEM = table("SYSTEM", MPPT_SYSTEM_ROWS);
inline constexpr Table JV = table("JV", JV_ROWS);
inline constexpr Table LIFETIME = table("LIFETIME", LIFETIME_ROWS);
inline constexpr Table STABILISED = table("STABILISED", STABILISED_ROWS);
inline constexpr Table MPPT = table("MPPT", MPPT_ROWS);
inline constexpr Table DEVICE = table("DEVICE", DEVICE_ROWS);
inline constexpr Table MPPT_DEVICE = table("DEVICE", MPPT_DEVICE_ROWS);
inline constexpr Table SAVE = table("SAVE", SAVE_ROWS);

// Every table, for the run check and the tests.
inline constexpr Table ALL[] = {SYSTEM, MPPT_SYSTEM, JV,          LIFETIME, STABILISED,
                                MPPT,   DEVICE,      MPPT_DEVICE, SAVE};

// The pixel boxes "1" to "12" of the device panels and "Number of Pixels".
inline constexpr int PIXEL_BOXES = 12;
inline constexpr int INITIAL_PIXEL_BOXES = 4;  // boxes "1" to "4" checked when built
inline constexpr int MIN_PIXEL_COUNT = 1;
inline constexpr int MAX_PIXEL_COUNT = 200;

inline QString keyOf(const Field& field) { return QString::fromLatin1(field.key); }
inline bool isNumber(const Field& field) {
    return field.kind == Kind::Number || field.kind == Kind::Volt || field.kind == Kind::Integer;
}
inline bool isCode(const Field& field) { return field.kind == Kind::Combo || field.kind == Kind::Radio; }

// The value a number row's box holds after setValue(value): rounded to its decimals, then
// clamped to its limits (raised to `minimum` when given). nan, inf and -inf are refused
// with ValueError naming the key.
double boxValue(const Field& field, double value);
double boxValue(const Field& field, double value, double minimum);
// The code a code row's box carries after being given `code`.
long long codeValue(const Field& field, long long code);

// The row's value as the panel holds it when built (Derived rows are left out).
void setInitial(SettingsSection& section, const Field& field);
// The row's value after restoring `stored` into `section`: the stored text through the
// row's conversion, or the fallback when the key is missing. Derived rows are left to the
// caller. A text that does not convert throws ValueError.
void restoreField(SettingsSection& section, const Field& field, const TextSection& stored);

}  // namespace sunvexa::SettingsFields
