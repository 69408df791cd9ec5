#include "storage/SettingsCheck.h"

#include <QDir>
#include <QFile>
#include <cmath>
#include <vector>

#include "base/Errors.h"
#include "storage/FilePathCheck.h"
#include "storage/JVResultFiles.h"
#include "storage/LifetimeResultFiles.h"
#include "storage/MaxPowerPointResultFiles.h"
#include "storage/ProfileRestore.h"
#include "storage/StabilisedResultFiles.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace sunvexa {

namespace {

namespace PR = ProfileRestore;

// A number box of a panel: where its value lives and what the operator calls it.
struct NumberLimit {
    const char* section;
    const char* key;
    const char* name;
    PR::NumberBox box;
};

constexpr PR::NumberBox MPPT_INTERVAL_BOX{double(PR::MPPT_INTERVAL_MIN), double(PR::MPPT_INTERVAL_MAX), 0,
                                          0.0};

const NumberLimit NUMBER_LIMITS[] = {
    {"JV", "start_v", "The start voltage (V)", PR::START_V_BOX},
    {"JV", "end_v", "The end voltage (V)", PR::END_V_BOX},
    {"JV", "inc_v", "The voltage increment (V)", PR::INC_V_BOX},
    {"JV", "settle_time", "The settling time (s)", PR::SETTLE_TIME_BOX},
    {"JV", "illumination", "The illumination (mW/cm^2)", PR::ILLUMINATION_BOX},
    {"DEVICE", "pixel_area", "The pixel area (cm^2)", PR::PIXEL_AREA_BOX},
    {"LIFETIME", "duration", "The duration (hours)", PR::DURATION_BOX},
    {"LIFETIME", "interval", "The interval (minutes)", PR::INTERVAL_BOX},
    {"STABILISED", "voltage", "The voltage (V)", PR::STABILISED_VOLTAGE_BOX},
    {"STABILISED", "duration", "The total time (minutes)", PR::DURATION_MINUTES_BOX},
    {"STABILISED", "interval", "The measurement interval (s)", PR::STABILISED_INTERVAL_BOX},
    {"MPPT", "duration", "The duration (hours)", PR::MPPT_DURATION_BOX},
    {"MPPT", "interval", "The interval (s)", MPPT_INTERVAL_BOX},
    {"MPPT", "settle_time", "The settling time (s)", PR::MPPT_SETTLE_BOX},
    {"MPPT", "min_v", "The minimum voltage (V)", PR::MPPT_VOLTAGE_BOX},
    {"MPPT", "max_v", "The maximum voltage (V)", PR::MPPT_VOLTAGE_BOX},
    {"MPPT", "perturb_v", "The voltage perturbation (mV)", PR::MPPT_PERTURB_BOX},
    {"MPPT", "threshold", "The threshold (mW/cm^2)", PR::MPPT_THRESHOLD_BOX},
};

// A combo box or radio pair of a panel: the codes are 0 to items - 1.
struct CodeLimit {
    const char* section;
    const char* key;
    const char* name;
    int items;
};

const CodeLimit CODE_LIMITS[] = {
    {"SYSTEM", "smu_no", "Channel", PR::SMU_ITEMS},
    {"SYSTEM", "i_range", "Current range", PR::RANGE_ITEMS},
    {"SYSTEM", "osr", "Sampling rate", PR::OSR_ITEMS},
    {"DEVICE", "switching", "Pixel switching", PR::SWITCHING_ITEMS},
    {"DEVICE", "system_type", "System type", PR::SYSTEM_TYPE_ITEMS},
    {"LIFETIME", "hold_v", "Hold mode", PR::HOLD_ITEMS},
    {"JV", "hysteresis", "Hysteresis", 2},
    {"JV", "shutter", "Shutter", 2},
    {"STABILISED", "shutter", "Shutter", 2},
    {"DEVICE", "inverted", "Inverted", 2},
    {"SAVE", "auto_save", "Automatic saving", 2},
};

// Room for the number a taken name is given (" (2)" ... " (9999)").
constexpr int NUMBERING_ROOM = 7;
// The longest sub-folder result files go into ("Settings", the J-V and pass folders).
constexpr int SUBFOLDER_ROOM = 32;

const SettingsSection* sectionOf(const SettingsRecord& record, const char* name) {
    const QString section = QString::fromLatin1(name);
    return record.contains(section) ? &record.section(section) : nullptr;
}

QString limitText(double value, int decimals) { return QString::number(value, 'f', decimals); }

void checkNumbers(const SettingsRecord& record) {
    for (const NumberLimit& limit : NUMBER_LIMITS) {
        const SettingsSection* section = sectionOf(record, limit.section);
        const QString key = QString::fromLatin1(limit.key);
        if (!section || !section->contains(key)) continue;
        const QString name = QString::fromLatin1(limit.name);
        const double value = section->toDouble(key);
        if (!std::isfinite(value)) throw ValueError(QStringLiteral("%1 is not a finite number.").arg(name));
        if (key == QLatin1String("pixel_area") && value <= 0.0)
            throw ValueError(QStringLiteral("The pixel area must be above zero."));
        if (value < limit.box.minimum || value > limit.box.maximum)
            throw ValueError(QStringLiteral("%1 must lie between %2 and %3.")
                                 .arg(name, limitText(limit.box.minimum, limit.box.decimals),
                                      limitText(limit.box.maximum, limit.box.decimals)));
    }
    if (const SettingsSection* mppt = sectionOf(record, "MPPT")) {
        if (mppt->contains(QStringLiteral("min_v")) && mppt->contains(QStringLiteral("max_v")) &&
            mppt->toDouble(QStringLiteral("min_v")) > mppt->toDouble(QStringLiteral("max_v")))
            throw ValueError(QStringLiteral("The minimum voltage cannot be above the maximum voltage."));
    }
}

void checkCodes(const SettingsRecord& record) {
    for (const CodeLimit& limit : CODE_LIMITS) {
        const SettingsSection* section = sectionOf(record, limit.section);
        const QString key = QString::fromLatin1(limit.key);
        if (!section || !section->contains(key)) continue;
        const long long code = section->toInt(key);
        if (code < 0 || code >= limit.items)
            throw ValueError(QStringLiteral("%1 code %2 is not one of 0 to %3.")
                                 .arg(QString::fromLatin1(limit.name))
                                 .arg(code)
                                 .arg(limit.items - 1));
    }
}

// On the riser board (Automated switching) the pixels are the boxes 1 to 12; a number
// outside would drive another pin. With external or manual switching the operator
// connects pixels 1 to the panel's "Number of Pixels".
void checkPixels(const SettingsRecord& record) {
    const SettingsSection* device = sectionOf(record, "DEVICE");
    if (!device) return;
    if (device->contains(QStringLiteral("pixel_list"))) {
        const std::vector<long long> pixels = device->toIntList(QStringLiteral("pixel_list"));
        if (pixels.empty()) throw ValueError(QStringLiteral("No pixels selected."));
        const bool riser =
            !device->contains(QStringLiteral("switching")) || device->toInt(QStringLiteral("switching")) == 0;
        for (long long p : pixels) {
            if (riser && (p < 1 || p > PR::PIXEL_BOXES))
                throw ValueError(QStringLiteral("Pixel %1 is not on the riser board (pixels 1 to %2).")
                                     .arg(p)
                                     .arg(PR::PIXEL_BOXES));
            if (!riser && (p < 1 || p > PR::MAX_PIXEL_COUNT))
                throw ValueError(
                    QStringLiteral("Pixel %1 is not one of 1 to %2.").arg(p).arg(PR::MAX_PIXEL_COUNT));
        }
    }
    // The Max Power Point tab tracks the one pixel its panel names.
    const QString pixelKey = QStringLiteral("pixel");
    if (device->contains(pixelKey) && !device->isNoValue(pixelKey)) {
        const long long p = device->toInt(pixelKey);
        if (p < 1 || p > PR::PIXEL_BOXES)
            throw ValueError(QStringLiteral("Pixel %1 is not on the riser board (pixels 1 to %2).")
                                 .arg(p)
                                 .arg(PR::PIXEL_BOXES));
    }
}

bool hasControlCharacter(const QString& text) {
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control) return true;
    return false;
}

// The names the tab of this record gives its result files, for the longest of them.
QStringList resultFileNames(const SettingsRecord& record, const QString& label) {
    if (record.contains(QStringLiteral("LIFETIME")))
        return {LifetimeResultFiles::lightTempFileName(label), LifetimeResultFiles::settingsFileName(label),
                LifetimeResultFiles::metricFileName(label, QStringLiteral("12 Reverse"))};
    if (record.contains(QStringLiteral("MPPT")))
        return {MaxPowerPointResultFiles::lightTempFile(label).name,
                MaxPowerPointResultFiles::settingsFile(label).name,
                MaxPowerPointResultFiles::sweepFile(label, QStringLiteral("Pixel 12 Reverse")).name,
                MaxPowerPointResultFiles::trackingFile(label, QStringLiteral("Pixel 12")).name};
    if (record.contains(QStringLiteral("STABILISED")))
        return {StabilisedResultFiles::dataFileName(label), StabilisedResultFiles::lightTempFileName(label),
                StabilisedResultFiles::settingsFileName(label)};
    return {JVResultFiles::dataFileName(label), JVResultFiles::lightTempFileName(label),
            JVResultFiles::metricsFileName(label), JVResultFiles::settingsFileName(label)};
}

long fileSystemLimit(const QString& folder, int name, long fallback) {
#ifdef Q_OS_UNIX
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), name);
    if (limit > 0) return limit;
#else
    Q_UNUSED(folder);
    Q_UNUSED(name);
#endif
    return fallback;
}

// "SAVE": the fields, the folder, and every result file's name and path within the file
// system's limits.
void checkSaveTarget(const SettingsRecord& record) {
    const SettingsSection& save = record.section(QStringLiteral("SAVE"));
    checkSaveFields(save);
    const QString folder = save.toText(QStringLiteral("directory"));
    const QString label = save.toText(QStringLiteral("device"));
    if (hasControlCharacter(label))
        throw ValueError(QStringLiteral("Device label cannot contain control characters"));
    if (hasControlCharacter(folder))
        throw ValueError(QStringLiteral("Save directory cannot contain control characters"));
    validSaveCheck(folder, label);

#ifdef Q_OS_UNIX
    const long nameMax = fileSystemLimit(folder, _PC_NAME_MAX, 255);
    const long pathMax = fileSystemLimit(folder, _PC_PATH_MAX, 4096);
#else
    const long nameMax = 255, pathMax = 260;
#endif
    const long folderBytes = QFile::encodeName(QDir(folder).absolutePath()).size();
    for (const QString& name : resultFileNames(record, label)) {
        const long nameBytes = QFile::encodeName(name).size() + NUMBERING_ROOM;
        if (nameBytes > nameMax || folderBytes + SUBFOLDER_ROOM + nameBytes >= pathMax)
            throw ValueError(
                QStringLiteral("Device label too long: the result files could not be created "
                               "in the save directory"));
    }
}

}  // namespace

void checkRunSettings(const SettingsRecord& record) {
    const SettingsSection* save = sectionOf(record, "SAVE");
    if (save && save->contains(QStringLiteral("auto_save")) && save->toInt(QStringLiteral("auto_save")) != 0)
        checkSaveTarget(record);
    checkCodes(record);
    checkPixels(record);
    checkNumbers(record);
}

}  // namespace sunvexa
