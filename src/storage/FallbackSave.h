// The end-of-run save of the tabs that keep their results in memory until the run ends
// (Characterisation, Stabilised Current): when the save folder cannot take every file at
// that moment (deleted, made read-only or filled during the run), the same files go to a
// folder of their own under the application's data folder, so the run is never lost.
#pragma once

#include <QString>
#include <functional>

#include "base/RunRecords.h"
#include "base/SettingsRecord.h"

namespace sunvexa {

// A new folder for one run's results, named by the time, under the application's data
// folder ("<data>/Tavrin/Sunvexa/Unsaved Results/2026-12-16 14-03-09"); empty when it
// could not be created.
QString fallbackResultsFolder();
// "The save directory could not take all the results; they are saved in <folder> instead."
QString fallbackNotice(const QString& folder);

// files.saveData(result, record, runRecord), and when that did not write every file,
// the same save again into fallbackResultsFolder(): `say` names the folder first (in
// red), and *fallback is set to it. Nothing measured, or save fields refused, end as the
// first save did. Files: JVResultFiles or StabilisedResultFiles.
template <typename Files>
typename Files::Outcome saveOrFallBack(Files& files, MeasuredRun& result, const SettingsRecord& record,
                                       const SettingsRecord* runRecord,
                                       const std::function<void(const QString&)>& say, QString* fallback) {
    using Outcome = typename Files::Outcome;
    const MeasuredRun kept = result;  // the save takes the light and temperature readings out
    const Outcome outcome = files.saveData(result, record, runRecord);
    if (outcome == Outcome::NoData || outcome == Outcome::FieldsRefused || files.completelySaved(outcome))
        return outcome;
    const QString folder = fallbackResultsFolder();
    if (folder.isEmpty()) return outcome;
    say(fallbackNotice(folder));
    if (fallback) *fallback = folder;
    SettingsRecord moved = record;
    moved.section(QStringLiteral("SAVE")).set(QStringLiteral("directory"), folder);
    MeasuredRun again = kept;
    return files.saveData(again, moved, runRecord);
}

}  // namespace sunvexa
