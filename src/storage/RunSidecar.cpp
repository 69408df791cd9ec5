/*
 * Builds the JSON record of a run from the fields of RunSidecar and writes it beside the result
 * files. toJson() assembles the document: small helpers turn settings cells, record values, times
 * and optional numbers into JSON, and others build the "settings", "saving" and "ending" parts.
 * saveFolder() decides both where the record goes and the folder that listed paths are relative
 * to, so the two agree. write() creates a new file through the shared writer, while writeOver()
 * replaces an existing one in a single step.
 */
#include "storage/RunSidecar.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <cmath>
#include <type_traits>
#include <variant>

#include "base/Defaults.h"
#include "base/TextForms.h"
#include "storage/RunDetails.h"
#include "storage/SettingsProfiles.h"

namespace sunvexa {

namespace {

QJsonValue numberValue(double value) {
    // JSON has no infinity or NaN; such a value keeps its text form.
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(text::formatDouble(value));
}

QJsonArray intArray(const std::vector<long long>& values) {
    QJsonArray array;
    for (long long v : values) array.append(QJsonValue(static_cast<qint64>(v)));
    return array;
}

// A cell of the settings table or a value of the record as JSON: numbers stay numbers,
// lists arrays, an absent value null.
template <typename Variant>
QJsonValue jsonOf(const Variant& value) {
    // The types are compared exactly, so a bool is not taken for a number. The same function
    // serves table cells and record values; an alternative that matches none of the branches ends
    // as null, so a new value type needs a branch of its own here.
    return std::visit(
        [](const auto& v) -> QJsonValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, long long>)
                return QJsonValue(static_cast<qint64>(v));
            else if constexpr (std::is_same_v<T, double>)
                return numberValue(v);
            else if constexpr (std::is_same_v<T, bool>)
                return QJsonValue(v);
            else if constexpr (std::is_same_v<T, QString>)
                return QJsonValue(v);
            else if constexpr (std::is_same_v<T, std::vector<long long>>)
                return intArray(v);
            else if constexpr (std::is_same_v<T, QStringList>)
                return QJsonArray::fromStringList(v);
            else
                return QJsonValue(QJsonValue::Null);  // absent
        },
        value);
}

// The unit a settings row carries in the record: the one its header names, except for a
// value that is not a quantity (the hold mode "Maximum Power" under "Hold Voltage (V)"),
// which has none; the settings files' "mW/cm^-2" is the illumination's mW/cm^2 (the files
// keep their header as written).
QJsonValue recordUnit(const QString& headerUnit, const QJsonValue& value) {
    // This looks at the converted value, not at the original cell. A number that is not finite has
    // already become text in numberValue(), so it gets no unit either, while a null value keeps
    // the unit of its header.
    if (headerUnit.isEmpty() || value.isString() || value.isBool()) return QJsonValue(QJsonValue::Null);
    if (headerUnit == QLatin1String("mW/cm^-2")) return QStringLiteral("mW/cm^2");
    return headerUnit;
}

// Only a missing number gives null; a stored 0 is written as 0.
template <typename T>
QJsonValue orNull(const std::optional<T>& value) {
    return value ? QJsonValue(static_cast<qint64>(*value)) : QJsonValue(QJsonValue::Null);
}

// Declared ahead because savingObject() needs it; the body follows further down.
QJsonValue timeOrNull(const QDateTime& time);

// The "saving" object: whether every result is on disk, the stretches in which results
// could not be written as they came, and the files written again.
QJsonObject savingObject(const SaveHistory& saving, const QDir& base) {
    QJsonArray late;
    for (const SaveHistory::Late& l : saving.late) {
        QJsonObject stretch{{QStringLiteral("failed"), timeOrNull(l.failed)},
                            {QStringLiteral("written"), timeOrNull(l.written)},
                            {QStringLiteral("results"), l.results}};
        // "passes" is left out when the stretch names none, unlike "late" and "rewritten", which
        // are present even as empty arrays.
        if (!l.passes.empty()) {
            QJsonArray passes;
            for (int p : l.passes) passes.append(p);
            stretch.insert(QStringLiteral("passes"), passes);
        }
        late.append(stretch);
    }
    QJsonArray rewritten;
    for (const QString& path : saving.rewritten)
        rewritten.append(QDir::fromNativeSeparators(base.relativeFilePath(path)));
    QJsonObject object{{QStringLiteral("complete"), saving.complete},
                       {QStringLiteral("late"), late},
                       {QStringLiteral("rewritten"), rewritten}};
    // "lost" appears only when some file was lost, so a reader has to accept an object without it.
    if (!saving.lost.isEmpty()) {
        QJsonArray lost;
        for (const QString& path : saving.lost)
            lost.append(QDir::fromNativeSeparators(base.relativeFilePath(path)));
        object.insert(QStringLiteral("lost"), lost);
    }
    return object;
}

}  // namespace

// These texts are values in the written document, so changing one changes what its readers must
// match. The switch has no default, which lets a compiler warn when a new ending has no case.
// Completed leaves the switch and takes the return below it.
QString endingText(RunSidecar::Ending ending) {
    switch (ending) {
        case RunSidecar::Ending::Stopped:
            return QStringLiteral("stopped");
        case RunSidecar::Ending::Fault:
            return QStringLiteral("fault");
        case RunSidecar::Ending::CompletedWithFaults:
            return QStringLiteral("completed with faults");
        case RunSidecar::Ending::Running:
            return QStringLiteral("running");
        case RunSidecar::Ending::Interrupted:
            return QStringLiteral("interrupted");
        case RunSidecar::Ending::CompletedWithGaps:
            return QStringLiteral("completed with gaps");
        case RunSidecar::Ending::Completed:
            break;
    }
    return QStringLiteral("completed");
}

QString runRecordFileName(const QString& label) { return label + QStringLiteral(" Run.json"); }

QString runRecordSavingErrorMessage() {
    return QStringLiteral("Error saving the run record, see the ") + logLink() +
           QStringLiteral(" for more details.");
}

namespace {
// An invalid time must be caught here, before isoTime(), which would still append an offset to it.
QJsonValue timeOrNull(const QDateTime& time) {
    return time.isValid() ? QJsonValue(isoTime(time)) : QJsonValue(QJsonValue::Null);
}
}  // namespace

QString isoTime(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const int offset = local.offsetFromUtc();
    // The sign is taken off before dividing and put back as its own character, so that it cannot
    // turn up in both hours and minutes. An offset of -19800 seconds gives 330 minutes, then 5 and
    // 30, and so "-05:30"; zero gives "+00:00".
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::pair<QString, QString> splitUnit(const QString& header) {
    // The last " (" counts, so earlier brackets stay in the name. For "Voltage (V)", open is 7 and
    // the size 11, so the unit is the 11 - 7 - 3 = 1 character from index 9. A header that starts
    // with " (" or does not end in ")" is returned whole.
    const int open = header.lastIndexOf(QStringLiteral(" ("));
    if (open <= 0 || !header.endsWith(QLatin1Char(')'))) return {header, QString()};
    return {header.left(open), header.mid(open + 2, header.size() - open - 3)};
}

QString RunSidecar::saveFolder() const {
    // The fallback folder comes first even when `folder` is set, because the record has to lie
    // beside the files that were saved there.
    if (!fallbackFolder.isEmpty()) return fallbackFolder;
    return folder.isEmpty() ? ResultFileWriter::saveFolder(record) : folder;
}

QString RunSidecar::deviceLabel() const {
    return label.isEmpty() ? ResultFileWriter::deviceLabel(record) : label;
}

namespace {

// The settings file's rows: name, unit and value of each.
QJsonArray settingRowsOf(const ColumnTable& settings) {
    QJsonArray settingRows;
    // The first column holds the names and the second the values; with fewer than two there are no
    // rows, and "settings" becomes an empty array.
    if (settings.size() < 2) return settingRows;
    const Column& names = settings[0];
    const Column& values = settings[1];
    for (int i = 0; i < names.size(); ++i) {
        const auto* header = std::get_if<QString>(&names[i]);
        // A row whose name cell is not text is skipped. A name without a value cell, when the
        // second column is shorter, is kept with a null value.
        if (!header) continue;
        const auto [name, headerUnit] = splitUnit(*header);
        const QJsonValue value = i < values.size() ? jsonOf(values[i]) : QJsonValue(QJsonValue::Null);
        settingRows.append(QJsonObject{
            {QStringLiteral("name"), name},
            {QStringLiteral("unit"), recordUnit(headerUnit, value)},
            {QStringLiteral("value"), value},
        });
    }
    return settingRows;
}

// How the run ended: its status and message, and what the reader must know of it (points
// without a reading, the fallback folder, passes ended early, gaps).
QJsonObject endingObjectOf(const RunSidecar& r) {
    using Ending = RunSidecar::Ending;
    // The message is null for completed, stopped and running, whatever faultMessage holds. The
    // other four endings write it even when it is empty.
    QJsonObject endingObject{{QStringLiteral("status"), endingText(r.ending)},
                             {QStringLiteral("message"),
                              r.ending == Ending::Fault || r.ending == Ending::CompletedWithFaults ||
                                      r.ending == Ending::Interrupted || r.ending == Ending::CompletedWithGaps
                                  ? QJsonValue(r.faultMessage)
                                  : QJsonValue(QJsonValue::Null)}};
    // From here on a key is added only when it has something to tell, so its absence means there
    // was nothing of that kind.
    if (!r.unread.empty()) {
        QJsonArray sweeps;
        for (const RunSidecar::Unread& u : r.unread) {
            QJsonArray voltages;
            for (double v : u.voltages) voltages.append(v);
            sweeps.append(QJsonObject{{QStringLiteral("sweep"), u.sweep},
                                      {QStringLiteral("count"), u.count},
                                      {QStringLiteral("voltages"), voltages}});
        }
        endingObject.insert(QStringLiteral("points_without_reading"), sweeps);
    }
    if (!r.fallbackFolder.isEmpty()) endingObject.insert(QStringLiteral("fallback_folder"), r.fallbackFolder);
    if (!r.faultedPasses.empty()) {
        QJsonArray passes;
        for (const RunSidecar::FaultedPass& p : r.faultedPasses)
            passes.append(QJsonObject{{QStringLiteral("time"), p.time}, {QStringLiteral("message"), p.text}});
        endingObject.insert(QStringLiteral("faulted_passes"), passes);
    }
    if (!r.gaps.empty()) endingObject.insert(QStringLiteral("gaps"), RunSidecar::gapsJson(r.gaps));
    return endingObject;
}

}  // namespace

QJsonArray RunSidecar::gapsJson(const std::vector<Gap>& gaps) {
    QJsonArray stretches;
    for (const Gap& g : gaps)
        stretches.append(QJsonObject{{QStringLiteral("from"), g.from},
                                     {QStringLiteral("to"), g.to},
                                     {QStringLiteral("cause"), g.cause}});
    return stretches;
}

QJsonObject RunSidecar::toJson() const {
    // The record as the run used it, section by section (the profile's keys).
    QJsonObject sections;
    // Sections and keys go in under the names the record uses, with jsonOf() keeping numbers as
    // numbers and lists as arrays.
    for (const auto& [sectionName, section] : record.items()) {
        QJsonObject keys;
        for (const auto& [key, value] : section.items()) keys.insert(key, jsonOf(value));
        sections.insert(sectionName, keys);
    }

    // Paths are made relative to the folder the record itself goes to, which is the fallback
    // folder when there is one. The record and its files can then be moved together.
    const QDir base(saveFolder());
    QJsonArray written;
    // The prefix compared below ends in "/", so with the fallback folder "/data/a" a file in
    // "/data/ab" is not counted as part of it.
    for (const QString& path : files) {
        // After a fallback save the record lists the complete set beside it, not what the
        // save folder took before it failed.
        if (!fallbackFolder.isEmpty() && !path.startsWith(fallbackFolder + QLatin1Char('/'))) continue;
        written.append(QDir::fromNativeSeparators(base.relativeFilePath(path)));
    }

    // These keys are present in every document. QJsonObject keeps its keys sorted, so the order
    // here is not the order in the file.
    QJsonObject document{
        {QStringLiteral("program"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Sunvexa")},
                                                {QStringLiteral("version"), Defaults::PROGRAM_VERSION}}},
        {QStringLiteral("mode"), mode},
        {QStringLiteral("device_label"), deviceLabel()},
        {QStringLiteral("started"), isoTime(started)},
        {QStringLiteral("ended"), isoTime(ended)},
        {QStringLiteral("instrument"), QJsonObject{{QStringLiteral("address"), address},
                                                   {QStringLiteral("serial_number"), orNull(serialNumber)}}},
        {QStringLiteral("riser_id"), orNull(riserId)},
        {QStringLiteral("settings"), settingRowsOf(settings)},
        {QStringLiteral("record"), sections},
        {QStringLiteral("files"), written},
        {QStringLiteral("ending"), endingObjectOf(*this)},
    };
    // The remaining keys are optional, and a reader must cope without them.
    if (!saving.uneventful()) document.insert(QStringLiteral("saving"), savingObject(saving, base));
    if (!stability.isEmpty()) document.insert(QStringLiteral("stability"), stability);
    // The details are read back out of the record, so they appear twice: as a section under
    // "record", and here with the complete set of keys.
    if (const RunDetails details = RunDetails::of(record); !details.empty())
        document.insert(QStringLiteral("conditions"), details.toJson());
    if (!journal.isEmpty())
        document.insert(QStringLiteral("journal"),
                        QDir::fromNativeSeparators(base.relativeFilePath(journal)));
    return document;
}

QString RunSidecar::write(ResultFileWriter& writer) const {
    const QString path = writer.freePath(saveFolder(), runRecordFileName(deviceLabel()));
    // freePath() has already reported a refused path, so a second message here would repeat it.
    if (path.isEmpty()) return QString();
    return writer.writeFileAt(path, QJsonDocument(toJson()).toJson(QJsonDocument::Indented),
                              runRecordSavingErrorMessage());
}

QString RunSidecar::writeOver(const QString& path, ResultFileWriter& writer) const {
    // QSaveFile writes to a temporary file, and commit() puts it in place of the old record. If
    // opening, writing or committing fails, the chain stops there and the earlier record stays as
    // it was. The writer is used only for the message, since its own writes create new files and
    // would not replace this one.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) &&
        file.write(QJsonDocument(toJson()).toJson(QJsonDocument::Indented)) >= 0 && file.commit())
        return path;
    writer.error(runRecordSavingErrorMessage());
    return QString();
}

}  // namespace sunvexa
