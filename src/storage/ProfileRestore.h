// Restoring a Characterisation profile into a settings record without widgets: the same
// conversions, fallbacks and control limits as the settings panels' setSettings, so a
// record restored here equals the record the panels would give after loading the same
// profile. Number boxes round to their decimals and clamp to their limits, combo boxes
// given a code outside their items carry -1, radio pairs take any non-zero code as the
// first choice, and a change of the switching code applies the channel-box rule.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "base/SettingsRecord.h"

namespace sunvexa::ProfileRestore {

// A double spin box: limits and displayed decimals.
struct NumberBox {
    double minimum;
    double maximum;
    int decimals;
    double initial;
};

// The value a number box holds after setValue(value): rounded to its decimals, then
// clamped to its limits (nan, inf and -inf are refused with ValueError naming the key).
double numberBoxValue(const NumberBox& box, double value, const QString& key = QString());
// The code a combo box of `count` items carries after setCurrentIndex(code).
long long comboCode(long long code, int count);

// The panels' limits and initial values; the panels are built from these.
inline constexpr NumberBox START_V_BOX{-10.5, 10.5, 2, -1.0};
inline constexpr NumberBox END_V_BOX{-10.5, 10.5, 2, 1.0};
inline constexpr NumberBox INC_V_BOX{-10.5, 10.5, 3, 0.1};
inline constexpr NumberBox SETTLE_TIME_BOX{0.0, 100.0, 3, 0.0};
inline constexpr NumberBox ILLUMINATION_BOX{0.0, 1000.0, 3, 100.0};
inline constexpr NumberBox PIXEL_AREA_BOX{0.0001, 100000.0, 4, 1.0};
inline constexpr NumberBox DURATION_BOX{0.0, 10000.0, 2, 24.0};  // hours
inline constexpr NumberBox INTERVAL_BOX{0.0, 99.99, 2, 0.0};     // minutes
inline constexpr int HOLD_ITEMS = 3;  // "Short-Circuit", "Maximum Power", "Open-Circuit"
// The Stabilised Current panel: voltage (V), total time (minutes), interval (s).
inline constexpr NumberBox STABILISED_VOLTAGE_BOX{-10.5, 10.5, 2, 1.0};
inline constexpr NumberBox DURATION_MINUTES_BOX{0.01, 1000000.0, 2, 1.0};
inline constexpr NumberBox STABILISED_INTERVAL_BOX{0.0, 300.0, 2, 0.0};
inline constexpr int SMU_ITEMS = 2;        // "SMU 1", "SMU 2"
inline constexpr int RANGE_ITEMS = 6;      // "Autorange", "200 mA" ... "20 μA"
inline constexpr int OSR_ITEMS = 9;        // "128" ... "32768"
inline constexpr int SWITCHING_ITEMS = 3;  // "Automated", "Automated - External", "Manual"
inline constexpr int PIXEL_BOXES = 12;
inline constexpr int INITIAL_PIXEL_BOXES = 4;  // boxes "1" to "4" checked when built
inline constexpr int MIN_PIXEL_COUNT = 1;      // "Number of Pixels"
inline constexpr int MAX_PIXEL_COUNT = 200;

// What a stored pixel list sets on the Characterisation device panel: the boxes "1" to
// "12" checked exactly for the listed numbers (enabled or not), and "Number of Pixels" at
// the list's length within its limits. The record's list follows from them.
struct PixelChoice {
    std::vector<long long> checked;  // ascending, within 1 to PIXEL_BOXES
    long long count;
};
PixelChoice pixelChoice(const std::vector<long long>& listed);
// The record's pixel list: the checked boxes under Automated switching (code 0), otherwise
// pixels 1 to the count.
std::vector<long long> pixelList(long long switching, const PixelChoice& choice);

// The sections as the panels give them when built (address empty, save folder the
// user's home folder, pixels 1 to 4).
SettingsSection defaultSystemSection();
SettingsSection defaultJVSection();
SettingsSection defaultDeviceSection();
SettingsSection defaultSaveSection();
SettingsSection defaultStabilisedSection();
// "SYSTEM", "JV", "DEVICE", "SAVE" with the values above.
SettingsRecord defaultCharacterisationRecord();
// "SYSTEM", "STABILISED", "DEVICE", "SAVE" with the values above.
SettingsRecord defaultStabilisedRecord();

// One panel's setSettings on its section of `record`, key by key in the panel's order.
// Missing keys take the fallbacks; a value that does not convert throws ValueError and
// leaves the keys restored before it in place. The address is never restored.
void restoreSystem(SettingsSection& system, const TextSection& stored);
void restoreJV(SettingsSection& jv, const TextSection& stored);
void restoreStabilised(SettingsSection& stabilised, const TextSection& stored);
// Returns true when the switching code changed (the view then applies the channel rule).
// `pixels`, when given, receives the pixel choice once the stored list has converted.
bool restoreDevice(SettingsSection& device, const TextSection& stored,
                   std::optional<PixelChoice>* pixels = nullptr);
void restoreSave(SettingsSection& save, const TextSection& stored);

// The Characterisation view's setSettings: "SYSTEM", "JV", "DEVICE", "SAVE" in this order
// onto `record` (which must hold the four sections, e.g. the defaults). A missing section
// or a value that does not convert throws ValueError; sections restored before it stay.
// When the switching code changes to anything but Manual, `smu_no` becomes 0.
void restoreCharacterisation(SettingsRecord& record, const TextRecord& stored);
// The Stabilised Current view's setSettings: "SYSTEM", "STABILISED", "DEVICE", "SAVE",
// with the same rules.
void restoreStabilisedRecord(SettingsRecord& record, const TextRecord& stored);

// The Lifetime tab: its "LIFETIME" section as built and as restored, and the view's
// setSettings: "SYSTEM", "JV", "LIFETIME", "DEVICE", "SAVE" in this order, with the
// channel rule of restoreCharacterisation. With external or manual switching the tab
// measures the single pixel 1.
SettingsSection defaultLifetimeSection();
SettingsRecord defaultLifetimeRecord();
void restoreLifetimeSection(SettingsSection& lifetime, const TextSection& stored);
void restoreLifetime(SettingsRecord& record, const TextRecord& stored);

// ---- Max Power Point tab ----------------------------------------------------------
inline constexpr NumberBox MPPT_DURATION_BOX{0.0, 10000.0, 2, 24.0};  // hours
inline constexpr int MPPT_INTERVAL_MIN = 0;                           // seconds, integer box
inline constexpr int MPPT_INTERVAL_MAX = 99;
inline constexpr NumberBox MPPT_SETTLE_BOX{0.0, 100.0, 3, 0.0};
inline constexpr NumberBox MPPT_VOLTAGE_BOX{-10.5, 10.5, 2, 0.0};       // min_v and max_v (coupled)
inline constexpr NumberBox MPPT_PERTURB_BOX{0.4, 10000.0, 1, 0.4};      // mV
inline constexpr NumberBox MPPT_THRESHOLD_BOX{0.0, 2000.0, 4, 0.0001};  // mW/cm²
inline constexpr int SYSTEM_TYPE_ITEMS = 3;  // "Automated", "Automated - External", "Manual"

// "SYSTEM" (address, i_range, osr), "DEVICE", "JV", "MPPT", "SAVE" as the Max Power Point
// panels give them when built.
SettingsRecord defaultMaxPowerPointRecord();
// The Max Power Point view's setSettings on `record` (e.g. the defaults), section by
// section in that order, with the panels' conversions: the pixel is the box whose number
// the stored text names (none: no pixel), the channels those the stored text names, the
// targets follow from the system type, and the voltage window keeps min_v <= max_v.
void restoreMaxPowerPoint(SettingsRecord& record, const TextRecord& stored);

// Reads and parses a profile file at any path. Throws FileNotFoundError when there is no
// such file, FileError when it cannot be read, ValueError when it is not a profile
// (see ini::read).
TextRecord readProfileFile(const QString& path);

}  // namespace sunvexa::ProfileRestore
