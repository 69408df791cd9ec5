#include "run/RunRecovery.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>

#include "base/Errors.h"
#include "models/RunOutcome.h"
#include "run/RunJournal.h"
#include "run/RunSession.h"
#include "storage/FilePathCheck.h"
#include "storage/JVResultFiles.h"
#include "storage/LifetimeResultFiles.h"
#include "storage/MaxPowerPointResultFiles.h"
#include "storage/ProfileRestore.h"
#include "storage/RunSidecar.h"
#include "storage/SettingsProfiles.h"
#include "storage/StabilisedResultFiles.h"

namespace sunvexa::run {

namespace {

QJsonObject readRecord(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The files already in the run's folders, after those its journal names: where a file of
// the run may be.
QStringList candidates(const JournalReading& journal) {
    QStringList paths = journal.files;
    for (const QString& sub :
         {QString(), LifetimeResultFiles::passFolderName(), JVResultFiles::settingsFolderName()}) {
        const QDir dir(sub.isEmpty() ? journal.folder : QDir(journal.folder).filePath(sub));
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            const QString path = dir.absoluteFilePath(name);
            if (!paths.contains(path)) paths << path;
        }
    }
    return paths;
}

// The run's files kept whole in memory (as the run built them) put on disk in its save
// folder: what the files there lack is added.
QStringList completeOnDisk(KeptResultFiles& kept, const JournalReading& journal, bool& complete) {
    kept.moveTo(journal.folder, journal.label);
    kept.adopt(candidates(journal));
    complete = kept.results() == 0 || kept.saveEverything();
    return kept.pathsOnDisk();
}

// Characterisation and Stabilised Current: what the run measured, as its result.
MeasuredRun measured(const JournalReading& journal) {
    MeasuredRun result;
    Callbacks into;
    into.sweep_callback = [&result](const SweepRecord& s) { result.put(s); };
    into.sweep_end_callback = into.sweep_callback;
    into.hold_callback = [&result](const StabilisedHold& h) { result.put(h); };
    into.gap_callback = [&result](const RunGap& g) { result.gaps.push_back(g); };
    into.light_temp_callback = [&result](const TempLightRecord& r) {
        if (!result.lightTemp)
            result.lightTemp = r;
        else
            result.lightTemp->append(r);
    };
    journal.replay(into, nullptr);
    return result;
}

template <typename Files>
QStringList saveMeasured(const JournalReading& journal, const ResultFileWriter::MessageSink& messages,
                         const ResultFileWriter::TracebackLogger& logTraceback, bool& complete) {
    const MeasuredRun result = measured(journal);
    Files files(messages, logTraceback);
    // A kill between the save and its journal line leaves the files whole: they stay.
    files.takeIdenticalFiles(true);
    const EndOfRunSave done =
        saveAtTheEnd(files, result, journal.record, &journal.record,
                     [&messages](const QString& text) { messages(text.toHtmlEscaped(), true); });
    complete = done.complete || done.noData;
    return done.paths;
}

}  // namespace

bool rebuildFiles(LifetimeResultFiles& files, const JournalReading& journal) {
    // Every pass as it arrived, and a pass the end cut short as a stop leaves it.
    files.keepOnly(journal.record);
    QDateTime arrival;
    LifetimePass partial;
    Callbacks into;
    into.sweep_callback = [&partial](const SweepRecord& s) { partial.put(s); };
    into.pass_callback = [&](const LifetimePass& pass) {
        files.appendPass(pass, arrival);
        partial = LifetimePass();
    };
    into.gap_callback = [&files](const RunGap& gap) { files.markGap(gap); };
    journal.replay(into, &arrival);
    if (!partial.isEmpty()) files.appendPass(partial, journal.lastReport);
    bool complete = true;
    completeOnDisk(files.kept(), journal, complete);
    files.continueWriting();
    return complete;
}

bool rebuildFiles(MaxPowerPointResultFiles& files, const JournalReading& journal) {
    // Every sweep begun (reported at the end of the sweeps, as the engine does), then the
    // tracking points.
    files.keepOnly(journal.record);
    std::vector<SweepRecord> begun;
    bool ended = false;
    Callbacks into;
    into.sweep_callback = [&](const SweepRecord& s) {
        auto same = std::find_if(begun.begin(), begun.end(),
                                 [&s](const SweepRecord& b) { return b.label.text() == s.label.text(); });
        if (same == begun.end())
            begun.push_back(s);
        else
            *same = s;
    };
    into.sweep_end_callback = [&](const SweepRecord& s) {
        ended = true;
        files.appendSweep(s);
    };
    into.tracking_callback = [&files](const TrackingPoint& p) { files.appendTracked(p); };
    into.gap_callback = [&files](const RunGap& gap) { files.markGap(gap); };
    journal.replay(into, nullptr);
    if (!ended)
        for (const SweepRecord& s : begun) files.appendSweep(s);
    bool complete = true;
    completeOnDisk(files.kept(), journal, complete);
    files.continueWriting();
    return complete;
}

namespace {

template <typename Files>
QStringList rebuiltFiles(const JournalReading& journal, const ResultFileWriter::MessageSink& messages,
                         const ResultFileWriter::TracebackLogger& logTraceback, bool& complete) {
    Files files(messages, logTraceback);
    complete = rebuildFiles(files, journal);
    return files.pathsOnDisk();
}

// An interrupted run that rode through drop-outs before it ended is still "interrupted":
// its message, after saying so, names the gaps, and the record lists them.
QString gapsNote(const std::vector<RunGap>& gaps) {
    if (gaps.empty()) return QString();
    models::RunOutcome rode;
    rode.gaps = gaps;
    return QStringLiteral(" Before that it rode through ") + rode.gapsText() + QLatin1Char('.');
}

// Whether `relative` (a path as the record lists it) leaves the record's folder.
bool climbsOut(const QString& relative) {
    return relative.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(relative);
}

// The record lists its files relative to its own folder. A record kept in the journal
// folder whose files lie in the save folder would climb out of it: the run's record then
// goes beside its files (at the record's free name there) and the one in the journal folder
// is removed, so that the run has one record, where its files are.
QString recordPlace(const InterruptedRun& run, const JournalReading& journal, const QStringList& files) {
    const QDir base = QFileInfo(run.record).absoluteDir();
    const bool outside = std::any_of(files.begin(), files.end(), [&base](const QString& path) {
        return climbsOut(QDir::fromNativeSeparators(base.relativeFilePath(path)));
    });
    if (!outside || journal.folder.isEmpty()) return run.record;
    return checkExisting(QDir(journal.folder).filePath(runRecordFileName(journal.label)));
}

bool markInterrupted(const InterruptedRun& run, const JournalReading& journal, const QStringList& files,
                     const QString& note) {
    QJsonObject record = readRecord(run.record);
    const QString place = recordPlace(run, journal, files);
    const QDir base = QFileInfo(place).absoluteDir();
    QJsonArray listed;
    if (place == run.record) listed = record.value(QStringLiteral("files")).toArray();
    for (const QString& path : files) {
        const QString relative = QDir::fromNativeSeparators(base.relativeFilePath(path));
        if (!listed.contains(relative)) listed.append(relative);
    }
    record.insert(QStringLiteral("files"), listed);
    record.insert(QStringLiteral("journal"), QDir::fromNativeSeparators(base.relativeFilePath(run.journal)));
    record.insert(QStringLiteral("ended"), isoTime(journal.lastReport));
    QJsonObject ending{
        {QStringLiteral("status"), QStringLiteral("interrupted")},
        {QStringLiteral("message"),
         QStringLiteral(
             "The run ended without its end (the program or the computer stopped) after its report "
             "of %1; its result files were written from its journal on %2.")
                 .arg(isoTime(journal.lastReport), isoTime(QDateTime::currentDateTime())) +
             gapsNote(journal.gaps) + note}};
    if (!journal.gaps.empty()) {
        std::vector<RunSidecar::Gap> gaps;
        for (const RunGap& g : journal.gaps) gaps.push_back(RunSidecar::Gap{g.from, g.to, g.cause});
        ending.insert(QStringLiteral("gaps"), RunSidecar::gapsJson(gaps));
    }
    record.insert(QStringLiteral("ending"), ending);
    QSaveFile file(place);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(record).toJson(QJsonDocument::Indented)) < 0 || !file.commit())
        return false;
    return place == run.record || QFile::remove(run.record);
}

// A run without automatic saving has no folder for its files: they go to a folder of their
// own in the journal folder, named by the run's label and start.
void giveFolderOfItsOwn(JournalReading& journal) {
    if (journal.label.isEmpty()) journal.label = QStringLiteral("Run");
    const QString name =
        journal.label + QLatin1Char(' ') + journal.started.toString(QStringLiteral("yyyy-MM-dd_hh-mm-ss"));
    journal.folder = QDir(QFileInfo(journal.path).absolutePath()).filePath(name);
    QDir().mkpath(journal.folder);
    SettingsSection& save = journal.record.section(QStringLiteral("SAVE"));
    save.set(QStringLiteral("directory"), journal.folder);
    save.set(QStringLiteral("device"), journal.label);
}

}  // namespace

std::vector<InterruptedRun> findInterruptedRuns(const QString& folder) {
    std::vector<InterruptedRun> runs;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*Run*.json")}, QDir::Files, QDir::Name)) {
        const QString path = dir.absoluteFilePath(name);
        const QJsonObject record = readRecord(path);
        if (record.value(QStringLiteral("ending")).toObject().value(QStringLiteral("status")).toString() !=
            QLatin1String("running"))
            continue;
        const QString journal = dir.absoluteFilePath(record.value(QStringLiteral("journal")).toString());
        if (!record.contains(QStringLiteral("journal")) || !QFileInfo(journal).isFile() ||
            journalInUse(journal))
            continue;
        runs.push_back(InterruptedRun{
            path, journal, record.value(QStringLiteral("mode")).toString(),
            record.value(QStringLiteral("device_label")).toString(),
            QDateTime::fromString(record.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs)});
    }
    std::sort(runs.begin(), runs.end(),
              [](const InterruptedRun& a, const InterruptedRun& b) { return a.started < b.started; });
    return runs;
}

Recovery recoverRun(const InterruptedRun& run, const ResultFileWriter::MessageSink& messages,
                    const ResultFileWriter::TracebackLogger& logTraceback, const QString& note) {
    Recovery recovery;
    JournalReading journal;
    try {
        journal = readJournal(run.journal);
    } catch (const Error& e) {
        if (logTraceback) logTraceback(e.capture());
        messages(e.message().toHtmlEscaped(), true);
        return recovery;
    }
    recovery.reports = journal.reports;
    if (!autoSaveOn(journal.record)) giveFolderOfItsOwn(journal);
    bool complete = true;
    try {
        if (journal.saved)
            recovery.files = journal.savedFiles;  // the end-of-run save was made: nothing to add
        else if (journal.mode == SIDECAR_CHARACTERISATION)
            recovery.files = saveMeasured<JVResultFiles>(journal, messages, logTraceback, complete);
        else if (journal.mode == SIDECAR_STABILISED)
            recovery.files = saveMeasured<StabilisedResultFiles>(journal, messages, logTraceback, complete);
        else if (journal.mode == SIDECAR_LIFETIME)
            recovery.files = rebuiltFiles<LifetimeResultFiles>(journal, messages, logTraceback, complete);
        else if (journal.mode == SIDECAR_MAX_POWER_POINT)
            recovery.files =
                rebuiltFiles<MaxPowerPointResultFiles>(journal, messages, logTraceback, complete);
    } catch (const Error& e) {
        // Settings the files cannot be made from: the run stays to be recovered.
        if (logTraceback) logTraceback(e.capture());
        messages(
            (QStringLiteral("Cannot write the results of ") + run.record + QStringLiteral(": ") + e.message())
                .toHtmlEscaped(),
            true);
        return recovery;
    }
    // A run whose files are not all written stays "running", to be recovered again.
    if (!complete) return recovery;
    recovery.complete = markInterrupted(run, journal, recovery.files, note);
    if (!recovery.complete) messages(runRecordSavingErrorMessage(), true);
    return recovery;
}

QStringList recoveryFolders() {
    QStringList folders{journalFallbackFolder()};
    for (const ProfileTab& tab : {ProfileTab::characterisation(), ProfileTab::lifetime(),
                                  ProfileTab::maxPowerPoint(), ProfileTab::stabilised()}) {
        try {
            const TextRecord stored =
                ProfileRestore::readProfileFile(profilePath(tab.tabFolder(), LAST_USED_PROFILE));
            if (const TextSection* save = stored.find(QStringLiteral("SAVE")))
                if (const auto folder = save->value(QStringLiteral("directory"));
                    folder && !folder->isEmpty())
                    folders << QDir(*folder).absolutePath();
        } catch (const Error&) {
            // No profile yet, or one that cannot be read: nothing to look at there.
        }
    }
    folders.removeDuplicates();
    return folders;
}

std::vector<InterruptedRun> interruptedRunsIn(const QStringList& folders) {
    std::vector<InterruptedRun> runs;
    QStringList looked;
    for (const QString& folder : folders) {
        const QString clean = QDir(folder).absolutePath();
        if (looked.contains(clean)) continue;
        looked << clean;
        for (InterruptedRun& found : findInterruptedRuns(clean)) runs.push_back(std::move(found));
    }
    return runs;
}

QString describeRun(const InterruptedRun& run) {
    return QStringLiteral("%1 (%2, started %3)")
        .arg(run.record, run.mode, run.started.toString(QStringLiteral("yyyy-MM-dd hh:mm")));
}

bool recoverAndSay(const InterruptedRun& run, const ResultFileWriter::MessageSink& say,
                   const ResultFileWriter::TracebackLogger& logTraceback) {
    const Recovery done = recoverRun(run, say, logTraceback);
    say(QStringLiteral("Recovered %1 from its journal (%2 reports).")
            .arg(run.record.toHtmlEscaped())
            .arg(done.reports),
        !done.complete);
    return done.complete;
}

}  // namespace sunvexa::run
