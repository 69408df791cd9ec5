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
#include "run/RunJournal.h"
#include "run/RunSession.h"
#include "storage/JVResultFiles.h"
#include "storage/LifetimeResultFiles.h"
#include "storage/MaxPowerPointResultFiles.h"
#include "storage/RunSidecar.h"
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
    const EndOfRunSave done =
        saveAtTheEnd(files, result, journal.record, &journal.record,
                     [&messages](const QString& text) { messages(text.toHtmlEscaped(), true); });
    complete = done.complete || done.noData;
    return done.paths;
}

// Lifetime: every pass as it arrived, and a pass the end cut short as a stop leaves it.
QStringList lifetimeFiles(const JournalReading& journal, const ResultFileWriter::MessageSink& messages,
                          const ResultFileWriter::TracebackLogger& logTraceback, bool& complete) {
    LifetimeResultFiles files(messages, logTraceback);
    files.keepOnly(journal.record);
    QDateTime arrival;
    LifetimePass partial;
    Callbacks into;
    into.sweep_callback = [&partial](const SweepRecord& s) { partial.put(s); };
    into.pass_callback = [&](const LifetimePass& pass) {
        files.appendPass(pass, arrival);
        partial = LifetimePass();
    };
    journal.replay(into, &arrival);
    if (!partial.isEmpty()) files.appendPass(partial, journal.lastReport);
    return completeOnDisk(files.kept(), journal, complete);
}

// Max Power Point: every sweep begun (reported at the end of the sweeps, as the engine
// does), then the tracking points.
QStringList maxPowerPointFiles(const JournalReading& journal, const ResultFileWriter::MessageSink& messages,
                               const ResultFileWriter::TracebackLogger& logTraceback, bool& complete) {
    MaxPowerPointResultFiles files(messages, logTraceback);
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
    journal.replay(into, nullptr);
    if (!ended)
        for (const SweepRecord& s : begun) files.appendSweep(s);
    return completeOnDisk(files.kept(), journal, complete);
}

bool markInterrupted(const InterruptedRun& run, const JournalReading& journal, const QStringList& files) {
    QJsonObject record = readRecord(run.record);
    const QDir base = QFileInfo(run.record).absoluteDir();
    QJsonArray listed = record.value(QStringLiteral("files")).toArray();
    for (const QString& path : files) {
        const QString relative = QDir::fromNativeSeparators(base.relativeFilePath(path));
        if (!listed.contains(relative)) listed.append(relative);
    }
    record.insert(QStringLiteral("files"), listed);
    record.insert(QStringLiteral("ended"), isoTime(journal.lastReport));
    record.insert(
        QStringLiteral("ending"),
        QJsonObject{{QStringLiteral("status"), QStringLiteral("interrupted")},
                    {QStringLiteral("message"),
                     QStringLiteral("The run ended without its end (the program or the computer stopped) "
                                    "after its report of %1; its result files were written from its "
                                    "journal on %2.")
                         .arg(isoTime(journal.lastReport), isoTime(QDateTime::currentDateTime()))}});
    QSaveFile file(run.record);
    return file.open(QIODevice::WriteOnly) &&
           file.write(QJsonDocument(record).toJson(QJsonDocument::Indented)) >= 0 && file.commit();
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
                    const ResultFileWriter::TracebackLogger& logTraceback) {
    Recovery recovery;
    JournalReading journal;
    try {
        journal = readJournal(run.journal);
    } catch (const Error& e) {
        if (logTraceback) logTraceback(e.capture());
        messages(e.message().toHtmlEscaped(), true);
        return recovery;
    }
    recovery.reports = static_cast<int>(journal.reports.size());
    bool complete = true;
    if (journal.saved)
        recovery.files = journal.savedFiles;  // the end-of-run save was made: nothing to add
    else if (journal.mode == SIDECAR_CHARACTERISATION)
        recovery.files = saveMeasured<JVResultFiles>(journal, messages, logTraceback, complete);
    else if (journal.mode == SIDECAR_STABILISED)
        recovery.files = saveMeasured<StabilisedResultFiles>(journal, messages, logTraceback, complete);
    else if (journal.mode == SIDECAR_LIFETIME)
        recovery.files = lifetimeFiles(journal, messages, logTraceback, complete);
    else if (journal.mode == SIDECAR_MAX_POWER_POINT)
        recovery.files = maxPowerPointFiles(journal, messages, logTraceback, complete);
    const bool marked = markInterrupted(run, journal, recovery.files);
    if (!marked) messages(runRecordSavingErrorMessage(), true);
    recovery.complete = complete && marked;
    return recovery;
}

}  // namespace sunvexa::run
