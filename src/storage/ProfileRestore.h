// Restoring a Characterisation profile into a settings record without widgets: the same
// conversions, fallbacks and control limits as the settings panels' setSettings, so a
// record restored here equals the record the panels would give after loading the same
// profile. Each section is restored row by row through its SettingsFields table (number
// boxes round to their decimals and clamp to their limits, combo boxes given a code
// outside their items carry -1, radio pairs take any non-zero code as the first choice);
// the derived keys follow their section's rule, and a change of the switching code
// applies the channel-box rule.
#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "base/SettingsRecord.h"
#include "storage/SettingsFields.h"

namespace sunvexa::ProfileRestore {

// The limits, initial values and fallbacks are the rows of SettingsFields; the pixel
// constants are repeated here for the callers of the restore.
using SettingsFields::INITIAL_PIXEL_BOXES;
using SettingsFields::MAX_PIXEL_COUNT;
using SettingsFields::MIN_PIXEL_COUNT;
using SettingsFields::PIXEL_BOXES;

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
void restoreLifetimeSection(SettingsSection& lifetime, const TextSection& stored);
// The Max Power Point panels: "SYSTEM" (i_range, osr), "DEVICE" (the pixel is the box
// whose number the stored text names, none: no pixel; the channels those the text names;
// the targets follow from the system type) and "MPPT" (the minimum voltage over the
// box's full range, then the maximum no lower than it).
void restoreMaxPowerPointSystem(SettingsSection& system, const TextSection& stored);
void restoreMaxPowerPointDevice(SettingsSection& device, const TextSection& stored);
void restoreMaxPowerPointSection(SettingsSection& mppt, const TextSection& stored);
// The ride-through time of the Lifetime, Max Power Point and Stabilised sections
// (SettingsFields::RIDE_THROUGH): the stored minutes through the row's box when above 0,
// otherwise (missing, 0 or below) the key is left out. Called by the restores of those
// sections; a text that does not convert throws ValueError.
void restoreRideThrough(SettingsSection& section, const TextSection& stored);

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
void restoreLifetime(SettingsRecord& record, const TextRecord& stored);

// ---- Max Power Point tab ----------------------------------------------------------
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

// What restoring `stored` gave `restored` that the profile did not say: one line for each
// value the panels could not keep as stored (a number outside its box's range or with more
// decimals than the box keeps, a code outside its list, a choice other than 0 or 1, pixels
// the boxes cannot hold) and for each section left empty, naming the section, the key, the
// stored value, what is allowed and what is used. Keys missing from a profile (a profile of
// an older version) are not listed. Empty when the profile is used as it is.
QStringList changedOnRestore(const TextRecord& stored, const SettingsRecord& restored);

}  // namespace sunvexa::ProfileRestore
