#include "storage/ProfileRestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

#include "base/Errors.h"
#include "storage/FileFunctions.h"
#include "storage/IniFormat.h"

namespace sunvexa::ProfileRestore {

namespace {

const QString SYSTEM = QStringLiteral("SYSTEM");
const QString JV = QStringLiteral("JV");
const QString STABILISED = QStringLiteral("STABILISED");
const QString DEVICE = QStringLiteral("DEVICE");
const QString SAVE = QStringLiteral("SAVE");

// A spin box shows its value with a fixed number of decimals and keeps exactly what it
// shows: the value is rounded through its fixed-point text, as the box does.
double roundToDecimals(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    return QString::number(value, 'f', decimals).toDouble();
}

long long radioCode(long long code) { return code != 0 ? 1 : 0; }

double restoreBox(const TextSection& stored, const QString& key, double fallback, const NumberBox& box) {
    return numberBoxValue(box, restoreDouble(stored, key, fallback), key);
}

long long switchingCode(const SettingsSection& device) {
    return device.contains(QStringLiteral("switching")) ? device.toInt(QStringLiteral("switching")) : 0;
}

const TextSection& requireSection(const TextRecord& stored, const QString& name) {
    const TextSection* section = stored.find(name);
    if (!section) throw ValueError(QStringLiteral("Profile has no section '%1'").arg(name));
    return *section;
}

}  // namespace

double numberBoxValue(const NumberBox& box, double value, const QString& key) {
    // A box cannot hold what is not a finite number; clamping inf (or 1e400) to a limit
    // would run the cell at a value nobody entered, so it is refused like nan.
    if (!std::isfinite(value))
        throw ValueError(QStringLiteral("invalid number for '%1': '%2'").arg(key, QString::number(value)));
    const double rounded = roundToDecimals(value, box.decimals);
    return std::clamp(rounded, roundToDecimals(box.minimum, box.decimals),
                      roundToDecimals(box.maximum, box.decimals));
}

long long comboCode(long long code, int count) { return code >= 0 && code < count ? code : -1; }

SettingsSection defaultSystemSection() {
    SettingsSection s;
    s.set(QStringLiteral("address"), QString());
    s.set(QStringLiteral("smu_no"), 0LL);
    s.set(QStringLiteral("i_range"), 0LL);
    s.set(QStringLiteral("osr"), 5LL);
    return s;
}

SettingsSection defaultJVSection() {
    SettingsSection s;
    s.set(QStringLiteral("start_v"), START_V_BOX.initial);
    s.set(QStringLiteral("end_v"), END_V_BOX.initial);
    s.set(QStringLiteral("inc_v"), INC_V_BOX.initial);
    s.set(QStringLiteral("settle_time"), SETTLE_TIME_BOX.initial);
    s.set(QStringLiteral("illumination"), ILLUMINATION_BOX.initial);
    s.set(QStringLiteral("hysteresis"), 0LL);
    s.set(QStringLiteral("shutter"), 0LL);
    return s;
}

SettingsSection defaultStabilisedSection() {
    SettingsSection s;
    s.set(QStringLiteral("voltage"), STABILISED_VOLTAGE_BOX.initial);
    s.set(QStringLiteral("duration"), DURATION_MINUTES_BOX.initial);
    s.set(QStringLiteral("interval"), STABILISED_INTERVAL_BOX.initial);
    s.set(QStringLiteral("shutter"), 0LL);
    return s;
}

SettingsSection defaultDeviceSection() {
    SettingsSection s;
    s.set(QStringLiteral("switching"), 0LL);
    std::vector<long long> pixels;
    for (long long n = 1; n <= INITIAL_PIXEL_BOXES; ++n) pixels.push_back(n);
    s.set(QStringLiteral("pixel_list"), pixels);
    s.set(QStringLiteral("pixel_area"), PIXEL_AREA_BOX.initial);
    s.set(QStringLiteral("inverted"), 0LL);
    return s;
}

SettingsSection defaultSaveSection() {
    SettingsSection s;
    s.set(QStringLiteral("auto_save"), 1LL);
    s.set(QStringLiteral("directory"), QDir::homePath());
    s.set(QStringLiteral("device"), QStringLiteral("Device 1"));
    return s;
}

SettingsRecord defaultCharacterisationRecord() {
    SettingsRecord record;
    record.setSection(SYSTEM, defaultSystemSection());
    record.setSection(JV, defaultJVSection());
    record.setSection(DEVICE, defaultDeviceSection());
    record.setSection(SAVE, defaultSaveSection());
    return record;
}

SettingsRecord defaultStabilisedRecord() {
    SettingsRecord record;
    record.setSection(SYSTEM, defaultSystemSection());
    record.setSection(STABILISED, defaultStabilisedSection());
    record.setSection(DEVICE, defaultDeviceSection());
    record.setSection(SAVE, defaultSaveSection());
    return record;
}

void restoreSystem(SettingsSection& system, const TextSection& stored) {
    system.set(QStringLiteral("smu_no"),
               comboCode(restoreInt(stored, QStringLiteral("smu_no"), 0), SMU_ITEMS));
    system.set(QStringLiteral("i_range"),
               comboCode(restoreInt(stored, QStringLiteral("i_range"), 0), RANGE_ITEMS));
    system.set(QStringLiteral("osr"), comboCode(restoreInt(stored, QStringLiteral("osr"), 5), OSR_ITEMS));
}

void restoreJV(SettingsSection& jv, const TextSection& stored) {
    jv.set(QStringLiteral("start_v"), restoreBox(stored, QStringLiteral("start_v"), 0.0, START_V_BOX));
    jv.set(QStringLiteral("end_v"), restoreBox(stored, QStringLiteral("end_v"), 1.0, END_V_BOX));
    jv.set(QStringLiteral("inc_v"), restoreBox(stored, QStringLiteral("inc_v"), 0.01, INC_V_BOX));
    jv.set(QStringLiteral("settle_time"),
           restoreBox(stored, QStringLiteral("settle_time"), 0.0, SETTLE_TIME_BOX));
    jv.set(QStringLiteral("illumination"),
           restoreBox(stored, QStringLiteral("illumination"), 100.0, ILLUMINATION_BOX));
    jv.set(QStringLiteral("hysteresis"), radioCode(restoreInt(stored, QStringLiteral("hysteresis"), 0)));
    jv.set(QStringLiteral("shutter"), radioCode(restoreInt(stored, QStringLiteral("shutter"), 0)));
}

void restoreStabilised(SettingsSection& stabilised, const TextSection& stored) {
    stabilised.set(QStringLiteral("voltage"),
                   restoreBox(stored, QStringLiteral("voltage"), 0.0, STABILISED_VOLTAGE_BOX));
    stabilised.set(QStringLiteral("duration"),
                   restoreBox(stored, QStringLiteral("duration"), 1.0, DURATION_MINUTES_BOX));
    stabilised.set(QStringLiteral("interval"),
                   restoreBox(stored, QStringLiteral("interval"), 0.0, STABILISED_INTERVAL_BOX));
    stabilised.set(QStringLiteral("shutter"), radioCode(restoreInt(stored, QStringLiteral("shutter"), 0)));
}

PixelChoice pixelChoice(const std::vector<long long>& listed) {
    PixelChoice choice;
    for (long long n = 1; n <= PIXEL_BOXES; ++n)
        if (std::find(listed.begin(), listed.end(), n) != listed.end()) choice.checked.push_back(n);
    choice.count =
        std::clamp<long long>(static_cast<long long>(listed.size()), MIN_PIXEL_COUNT, MAX_PIXEL_COUNT);
    return choice;
}

std::vector<long long> pixelList(long long switching, const PixelChoice& choice) {
    if (switching == 0) return choice.checked;
    std::vector<long long> pixels;
    for (long long n = 1; n <= choice.count; ++n) pixels.push_back(n);
    return pixels;
}

bool restoreDevice(SettingsSection& device, const TextSection& stored, std::optional<PixelChoice>* pixels) {
    const long long before = switchingCode(device);
    const long long switching =
        comboCode(restoreInt(stored, QStringLiteral("switching"), 0), SWITCHING_ITEMS);
    device.set(QStringLiteral("switching"), switching);

    const PixelChoice choice =
        pixelChoice(restoreIntList(stored, QStringLiteral("pixel_list"), std::vector<long long>{1}));
    if (pixels) *pixels = choice;
    device.set(QStringLiteral("pixel_list"), pixelList(switching, choice));
    device.set(QStringLiteral("pixel_area"),
               restoreBox(stored, QStringLiteral("pixel_area"), 10.0, PIXEL_AREA_BOX));
    device.set(QStringLiteral("inverted"), radioCode(restoreInt(stored, QStringLiteral("inverted"), 0)));
    return switching != before;
}

void restoreSave(SettingsSection& save, const TextSection& stored) {
    save.set(QStringLiteral("auto_save"), radioCode(restoreInt(stored, QStringLiteral("auto_save"), 1)));
    save.set(QStringLiteral("directory"), restoreText(stored, QStringLiteral("directory"), QDir::homePath()));
    save.set(QStringLiteral("device"),
             restoreText(stored, QStringLiteral("device"), QStringLiteral("Device 1")));
}

SettingsRecord defaultMaxPowerPointRecord() {
    SettingsRecord record;
    SettingsSection system;
    system.set(QStringLiteral("address"), QString());
    system.set(QStringLiteral("i_range"), 0LL);
    system.set(QStringLiteral("osr"), 5LL);
    record.setSection(SYSTEM, system);
    SettingsSection device;
    device.set(QStringLiteral("system_type"), 0LL);
    device.set(QStringLiteral("pixel"), 1LL);
    device.set(QStringLiteral("channels"), QStringList{QStringLiteral("smu1")});
    device.set(QStringLiteral("measurement_targets"), QStringList{QStringLiteral("Pixel 1")});
    device.set(QStringLiteral("pixel_area"), PIXEL_AREA_BOX.initial);
    device.set(QStringLiteral("inverted"), 0LL);
    record.setSection(DEVICE, device);
    record.setSection(JV, defaultJVSection());
    SettingsSection mppt;
    mppt.set(QStringLiteral("duration"), MPPT_DURATION_BOX.initial);
    mppt.set(QStringLiteral("interval"), 0LL);
    mppt.set(QStringLiteral("settle_time"), MPPT_SETTLE_BOX.initial);
    mppt.set(QStringLiteral("min_v"), -10.0);
    mppt.set(QStringLiteral("max_v"), 10.0);
    mppt.set(QStringLiteral("perturb_v"), MPPT_PERTURB_BOX.initial);
    mppt.set(QStringLiteral("threshold"), MPPT_THRESHOLD_BOX.initial);
    record.setSection(QStringLiteral("MPPT"), mppt);
    record.setSection(SAVE, defaultSaveSection());
    return record;
}

void restoreMaxPowerPoint(SettingsRecord& record, const TextRecord& stored) {
    const TextSection& storedSystem = requireSection(stored, SYSTEM);
    SettingsSection& system = record.section(SYSTEM);
    system.set(QStringLiteral("i_range"),
               comboCode(restoreInt(storedSystem, QStringLiteral("i_range"), 0), RANGE_ITEMS));
    system.set(QStringLiteral("osr"),
               comboCode(restoreInt(storedSystem, QStringLiteral("osr"), 5), OSR_ITEMS));

    const TextSection& storedDevice = requireSection(stored, DEVICE);
    SettingsSection& device = record.section(DEVICE);
    const long long systemType =
        comboCode(restoreInt(storedDevice, QStringLiteral("system_type"), 0), SYSTEM_TYPE_ITEMS);
    device.set(QStringLiteral("system_type"), systemType);
    const QString pixelText = restoreText(storedDevice, QStringLiteral("pixel"), QStringLiteral("1"));
    long long pixel = 0;
    for (long long n = 1; n <= PIXEL_BOXES; ++n)
        if (pixelText == QString::number(n)) pixel = n;
    if (pixel > 0)
        device.set(QStringLiteral("pixel"), pixel);
    else
        device.set(QStringLiteral("pixel"), NoValue{});
    const QString channelText = restoreText(storedDevice, QStringLiteral("channels"), QStringLiteral("smu1"));
    QStringList channels;
    for (const QString& c : {QStringLiteral("smu1"), QStringLiteral("smu2")})
        if (channelText.contains(c)) channels << c;
    device.set(QStringLiteral("channels"), channels);
    device.set(QStringLiteral("measurement_targets"),
               systemType == 0 ? QStringList{QStringLiteral("Pixel ") +
                                             (pixel > 0 ? QString::number(pixel) : QStringLiteral("None"))}
                               : channels);
    device.set(QStringLiteral("pixel_area"),
               restoreBox(storedDevice, QStringLiteral("pixel_area"), 10.0, PIXEL_AREA_BOX));
    device.set(QStringLiteral("inverted"),
               radioCode(restoreInt(storedDevice, QStringLiteral("inverted"), 0)));

    restoreJV(record.section(JV), requireSection(stored, JV));

    const TextSection& storedMppt = requireSection(stored, QStringLiteral("MPPT"));
    SettingsSection& mppt = record.section(QStringLiteral("MPPT"));
    mppt.set(QStringLiteral("duration"),
             restoreBox(storedMppt, QStringLiteral("duration"), 1.0, MPPT_DURATION_BOX));
    mppt.set(QStringLiteral("interval"),
             std::clamp<long long>(restoreInt(storedMppt, QStringLiteral("interval"), 0), MPPT_INTERVAL_MIN,
                                   MPPT_INTERVAL_MAX));
    mppt.set(QStringLiteral("settle_time"),
             restoreBox(storedMppt, QStringLiteral("settle_time"), 0.0, MPPT_SETTLE_BOX));
    // The minimum is taken over the box's full range, then the maximum no lower than it.
    const double minV = restoreBox(storedMppt, QStringLiteral("min_v"), -10.0, MPPT_VOLTAGE_BOX);
    NumberBox maxBox = MPPT_VOLTAGE_BOX;
    maxBox.minimum = minV;
    mppt.set(QStringLiteral("min_v"), minV);
    mppt.set(QStringLiteral("max_v"), restoreBox(storedMppt, QStringLiteral("max_v"), 10.0, maxBox));
    mppt.set(QStringLiteral("perturb_v"),
             restoreBox(storedMppt, QStringLiteral("perturb_v"), 0.05, MPPT_PERTURB_BOX));
    mppt.set(QStringLiteral("threshold"),
             restoreBox(storedMppt, QStringLiteral("threshold"), 0.0001, MPPT_THRESHOLD_BOX));

    restoreSave(record.section(SAVE), requireSection(stored, SAVE));
}

namespace {

// The device panel with the channel box's rule: usable only with Manual switching,
// otherwise it shows "SMU 1". The rule follows the switching code as soon as it changes,
// also when a later key fails.
void restoreDeviceWithChannelRule(SettingsRecord& record, const TextRecord& stored) {
    const TextSection& storedDevice = requireSection(stored, DEVICE);
    SettingsSection& device = record.section(DEVICE);
    const long long before = switchingCode(device);
    const auto channelRule = [&] {
        const long long switching = switchingCode(device);
        if (switching != before && switching != 2) record.section(SYSTEM).set(QStringLiteral("smu_no"), 0LL);
    };
    try {
        restoreDevice(device, storedDevice);
    } catch (...) {
        channelRule();
        throw;
    }
    channelRule();
}

const QString LIFETIME = QStringLiteral("LIFETIME");

}  // namespace

void restoreCharacterisation(SettingsRecord& record, const TextRecord& stored) {
    restoreSystem(record.section(SYSTEM), requireSection(stored, SYSTEM));
    restoreJV(record.section(JV), requireSection(stored, JV));
    restoreDeviceWithChannelRule(record, stored);
    restoreSave(record.section(SAVE), requireSection(stored, SAVE));
}

SettingsSection defaultLifetimeSection() {
    SettingsSection s;
    s.set(QStringLiteral("duration"), DURATION_BOX.initial);
    s.set(QStringLiteral("interval"), INTERVAL_BOX.initial);
    s.set(QStringLiteral("hold_v"), 1LL);
    return s;
}

SettingsRecord defaultLifetimeRecord() {
    SettingsRecord record;
    record.setSection(SYSTEM, defaultSystemSection());
    record.setSection(JV, defaultJVSection());
    record.setSection(LIFETIME, defaultLifetimeSection());
    record.setSection(DEVICE, defaultDeviceSection());
    record.setSection(SAVE, defaultSaveSection());
    return record;
}

void restoreLifetimeSection(SettingsSection& lifetime, const TextSection& stored) {
    lifetime.set(QStringLiteral("duration"),
                 restoreBox(stored, QStringLiteral("duration"), 1.0, DURATION_BOX));
    lifetime.set(QStringLiteral("interval"),
                 restoreBox(stored, QStringLiteral("interval"), 0.0, INTERVAL_BOX));
    lifetime.set(QStringLiteral("hold_v"),
                 comboCode(restoreInt(stored, QStringLiteral("hold_v"), 1), HOLD_ITEMS));
}

void restoreLifetime(SettingsRecord& record, const TextRecord& stored) {
    restoreSystem(record.section(SYSTEM), requireSection(stored, SYSTEM));
    restoreJV(record.section(JV), requireSection(stored, JV));
    restoreLifetimeSection(record.section(LIFETIME), requireSection(stored, LIFETIME));
    restoreDeviceWithChannelRule(record, stored);
    SettingsSection& device = record.section(DEVICE);
    if (switchingCode(device) != 0) device.set(QStringLiteral("pixel_list"), std::vector<long long>{1});
    restoreSave(record.section(SAVE), requireSection(stored, SAVE));
}

void restoreStabilisedRecord(SettingsRecord& record, const TextRecord& stored) {
    restoreSystem(record.section(SYSTEM), requireSection(stored, SYSTEM));
    restoreStabilised(record.section(STABILISED), requireSection(stored, STABILISED));
    restoreDeviceWithChannelRule(record, stored);
    restoreSave(record.section(SAVE), requireSection(stored, SAVE));
}

TextRecord readProfileFile(const QString& path) { return readProfileAt(path); }

}  // namespace sunvexa::ProfileRestore
