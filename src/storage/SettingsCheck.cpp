#include "storage/SettingsCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <cmath>
#include <vector>

#include "base/Errors.h"
#include "storage/FilePathCheck.h"
#include "storage/JVResultFiles.h"
#include "storage/LifetimeResultFiles.h"
#include "storage/MaxPowerPointResultFiles.h"
#include "storage/SettingsFields.h"
#include "storage/StabilisedResultFiles.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace sunvexa {

namespace {

namespace SF = SettingsFields;

// The rows are checked kind by kind, combo boxes, radio pairs, then numbers, each kind
// section by section in this order, so a record with several faults is refused for the
// same one every time.
const SF::Table* const COMBO_ORDER[] = {&SF::SYSTEM, &SF::MPPT_SYSTEM, &SF::DEVICE, &SF::MPPT_DEVICE,
                                        &SF::LIFETIME};
const SF::Table* const RADIO_ORDER[] = {&SF::JV, &SF::STABILISED, &SF::DEVICE, &SF::MPPT_DEVICE, &SF::SAVE};
const SF::Table* const NUMBER_ORDER[] = {&SF::JV, &SF::DEVICE, &SF::LIFETIME, &SF::STABILISED, &SF::MPPT};

// Room for the number a taken name is given (" (2)" ... " (9999)").
constexpr int NUMBERING_ROOM = 7;
// The longest sub-folder result files go into ("Settings", the J-V and pass folders).
constexpr int SUBFOLDER_ROOM = 32;

const SettingsSection* sectionOf(const SettingsRecord& record, const char* name) {
    const QString section = QString::fromLatin1(name);
    return record.contains(section) ? &record.section(section) : nullptr;
}

QString limitText(double value, int decimals) { return QString::number(value, 'f', decimals); }

// Calls `check` for each row of kind `kind` (or each number row) of the tables in
// `order` whose key the record holds.
template <std::size_t N, typename Check>
void forRows(const SettingsRecord& record, const SF::Table* const (&order)[N],
             bool (*wanted)(const SF::Field&), Check check) {
    for (const SF::Table* table : order) {
        const SettingsSection* section = sectionOf(record, table->section);
        if (!section) continue;
        for (const SF::Field& field : *table)
            if (wanted(field) && section->contains(SF::keyOf(field))) check(*section, field);
    }
}

bool isCombo(const SF::Field& field) { return field.kind == SF::Kind::Combo; }
bool isRadio(const SF::Field& field) { return field.kind == SF::Kind::Radio; }

void checkNumbers(const SettingsRecord& record) {
    forRows(record, NUMBER_ORDER, SF::isNumber, [](const SettingsSection& section, const SF::Field& field) {
        const QString name = QString::fromLatin1(field.name);
        const double value = section.toDouble(SF::keyOf(field));
        if (!std::isfinite(value)) throw ValueError(QStringLiteral("%1 is not a finite number.").arg(name));
        if (field.zeroRefusal && value <= 0.0) throw ValueError(QString::fromLatin1(field.zeroRefusal));
        if (value < field.minimum || value > field.maximum)
            throw ValueError(QStringLiteral("%1 must lie between %2 and %3.")
                                 .arg(name, limitText(field.minimum, field.decimals),
                                      limitText(field.maximum, field.decimals)));
    });
    if (const SettingsSection* mppt = sectionOf(record, "MPPT")) {
        if (mppt->contains(QStringLiteral("min_v")) && mppt->contains(QStringLiteral("max_v")) &&
            mppt->toDouble(QStringLiteral("min_v")) > mppt->toDouble(QStringLiteral("max_v")))
            throw ValueError(QStringLiteral("The minimum voltage cannot be above the maximum voltage."));
    }
}

void checkCodes(const SettingsRecord& record) {
    const auto check = [](const SettingsSection& section, const SF::Field& field) {
        const long long code = section.toInt(SF::keyOf(field));
        if (code < 0 || code >= field.items)
            throw ValueError(QStringLiteral("%1 code %2 is not one of 0 to %3.")
                                 .arg(QString::fromLatin1(field.name))
                                 .arg(code)
                                 .arg(field.items - 1));
    };
    forRows(record, COMBO_ORDER, isCombo, check);
    forRows(record, RADIO_ORDER, isRadio, check);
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
            if (riser && (p < 1 || p > SF::PIXEL_BOXES))
                throw ValueError(QStringLiteral("Pixel %1 is not on the riser board (pixels 1 to %2).")
                                     .arg(p)
                                     .arg(SF::PIXEL_BOXES));
            if (!riser && (p < 1 || p > SF::MAX_PIXEL_COUNT))
                throw ValueError(
                    QStringLiteral("Pixel %1 is not one of 1 to %2.").arg(p).arg(SF::MAX_PIXEL_COUNT));
        }
    }
    // The Max Power Point tab tracks the one pixel its panel names; on the riser board
    // (system type 0) one must be named.
    const QString pixelKey = QStringLiteral("pixel");
    const bool riserTargets =
        !device->contains(QStringLiteral("system_type")) || device->toInt(QStringLiteral("system_type")) == 0;
    if (device->contains(pixelKey) && device->isNoValue(pixelKey) && riserTargets)
        throw ValueError(QStringLiteral("No pixel selected."));
    if (device->contains(pixelKey) && !device->isNoValue(pixelKey)) {
        const long long p = device->toInt(pixelKey);
        if (p < 1 || p > SF::PIXEL_BOXES)
            throw ValueError(QStringLiteral("Pixel %1 is not on the riser board (pixels 1 to %2).")
                                 .arg(p)
                                 .arg(SF::PIXEL_BOXES));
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

// The free space a run asks of its save folder before it begins: enough for the files of
// a long run (a week of Lifetime passes takes a few tens of megabytes), so a nearly full
// disk is found before the cell is biased, not when the results are written.
// SUNVEXA_MIN_FREE_MB overrides it.
qint64 minimumFreeBytes() {
    bool ok = false;
    const qint64 mb = qEnvironmentVariableIntValue("SUNVEXA_MIN_FREE_MB", &ok);
    return (ok && mb >= 0 ? mb : 64) * 1024 * 1024;
}

void checkFreeSpace(const QString& folder) {
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady()) return;
    const qint64 needed = minimumFreeBytes();
    if (storage.bytesAvailable() < needed)
        throw ValueError(
            QStringLiteral("Not enough free space in the save directory: %1 MB free, %2 MB needed")
                .arg(storage.bytesAvailable() / (1024 * 1024))
                .arg(needed / (1024 * 1024)));
}

// The sub-folders of the save folder the tab of this record writes into.
QStringList resultSubFolders(const SettingsRecord& record) {
    if (record.contains(QStringLiteral("LIFETIME")) || record.contains(QStringLiteral("MPPT")))
        return {JVResultFiles::settingsFolderName(), LifetimeResultFiles::passFolderName()};
    return {JVResultFiles::settingsFolderName()};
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
    checkFreeSpace(folder);
    // Something else under a sub-folder's name would turn every save of the run away.
    for (const QString& sub : resultSubFolders(record)) {
        const QFileInfo info(QDir(folder).filePath(sub));
        if (info.exists() && !info.isDir())
            throw ValueError(
                QStringLiteral("\"%1\" in the save directory is not a folder; the results cannot be "
                               "saved there")
                    .arg(sub));
    }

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
