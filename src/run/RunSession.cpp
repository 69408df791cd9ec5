/*
 * Carries one measurement run from start to end: it passes the engine's reports to everything that
 * listens, and keeps the journal and record from which an unfinished run is recovered. keepJournal
 * comes before begin, which notes the start and opens the journal; measure then runs the engine
 * through one chain of callbacks, and finish ends the run and tells the watchers. They work on
 * shared state: the run's settings, start and end, its failure, the stop flag, the journal and the
 * path of the running record.
 */
#include "run/RunSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "run/RunJournal.h"
#include "storage/LifetimeResultFiles.h"
#include "storage/MaxPowerPointResultFiles.h"
#include "storage/ResultFileWriter.h"
#include "storage/SettingsCheck.h"

namespace sunvexa::run {

bool autoSaveOn(const SettingsRecord& record) {
    return record.section(QStringLiteral("SAVE")).toInt(QStringLiteral("auto_save")) != 0;
}

namespace {

// `write` called with each report (or with none: the end), and `onDisk` told what it gave.
template <typename... Report, typename Write>
std::function<void(const Report&...)> telling(Write write, const std::function<void(bool)>& onDisk) {
    return [write, onDisk](const Report&... report) {
        const bool written = write(report...);
        if (onDisk) onDisk(written);
    };
}

}  // namespace

// The sink holds `files` by reference, so the files must outlive it. `arrived` is called as each
// pass is written; given the session's passArrival, it returns the time stamped earlier on the
// same report's way through the chain.
Sink lifetimeFileSink(LifetimeResultFiles& files, std::function<QDateTime()> arrived,
                      std::function<void(bool)> onDisk) {
    Sink sink;
    sink.callbacks.pass_callback =
        telling<LifetimePass>([&files, arrived = std::move(arrived)](
                                  const LifetimePass& pass) { return files.appendPass(pass, arrived()); },
                              onDisk);
    sink.callbacks.gap_callback =
        telling<RunGap>([&files](const RunGap& gap) { return files.markGap(gap); }, onDisk);
    sink.atTheEnd = telling<>([&files] { return files.finishRun(); }, onDisk);
    return sink;
}

Sink maxPowerPointFileSink(MaxPowerPointResultFiles& files, std::function<void(bool)> onDisk) {
    Sink sink;
    sink.callbacks.sweep_end_callback =
        telling<SweepRecord>([&files](const SweepRecord& sweep) { return files.appendSweep(sweep); }, onDisk);
    sink.callbacks.tracking_callback = telling<TrackingPoint>(
        [&files](const TrackingPoint& point) { return files.appendTracked(point); }, onDisk);
    sink.callbacks.gap_callback =
        telling<RunGap>([&files](const RunGap& gap) { return files.markGap(gap); }, onDisk);
    sink.atTheEnd = telling<>([&files] { return files.finishRun(); }, onDisk);
    return sink;
}

// With an engine, the progress runs on the engine's clock and `clock` goes unused. The watch is
// taken from m_progress, so that member has to be declared before m_progressWatch.
RunSession::RunSession(models::MeasurementEngine* engine, const Clock& clock,
                       std::function<void(const CapturedFailure&)> logTrace)
    : m_engine(engine),
      m_logTrace(std::move(logTrace)),
      m_progress(engine ? engine->clock() : clock),
      m_progressWatch(m_progress.watch()) {}

void RunSession::checkSettings(const SettingsRecord& record) { checkRunSettings(record); }

void RunSession::checkWithEngine(const SettingsRecord& record) const {
    if (m_engine) m_engine->updateSettings(record);
}

// The settings, the start and the cleared failure are in place before startJournal, which builds
// the first record from them; the watchers are told after it.
void RunSession::begin(const SettingsRecord& record, std::unique_ptr<models::RunEstimate> estimate) {
    if (m_engine) m_engine->resetStop();
    m_stopRequested = false;
    m_record = record;
    m_started = resumed() ? resumed()->started : QDateTime::currentDateTime();
    m_ended = QDateTime();
    m_failure.reset();
    m_running = true;
    m_recordParts = std::move(m_nextRecordParts);
    m_nextRecordParts.clear();
    m_progress.start(std::move(estimate));
    startJournal();
    for (const RunWatcher& w : m_watchers)
        if (w.launched) w.launched(record, m_started);
}

void RunSession::keepJournal(Journalling journalling) {
    if (journalling.now) m_now = journalling.now;
    m_journalling = std::move(journalling);
}

std::function<QDateTime()> RunSession::passArrival() const {
    // The pointer is captured, not the time, so each call gives the arrival of the pass last
    // stamped, and the function can be handed out before there is a pass.
    return [arrived = m_passArrived] { return *arrived; };
}

void RunSession::startJournal() {
    m_journal.reset();
    m_recordPath.clear();
    m_journalOnly = false;
    if (!m_journalling) return;
    const Journalling& j = *m_journalling;
    auto journal = std::make_shared<RunJournal>();
    // Without automatic saving the run has no folder of its own: its journal goes to the
    // application's journal folder, where a recovery gives its files a folder.
    const bool autoSave = autoSaveOn(m_record);
    // A journal that cannot be opened does not stop the run: m_journal stays null, which the other
    // methods test for, and no running record is written either.
    if (j.resumed ? !journal->reopen(j.resumed->journal, j.resumed->files, j.resumed->holdSent)
                  : !journal->open(autoSave ? ResultFileWriter::saveFolder(m_record) : QString(),
                                   ResultFileWriter::deviceLabel(m_record), j.mode, m_record, m_started))
        return;
    m_journalOnly = !autoSave;
    const QStringList files = j.files ? j.files() : QStringList();
    journal->noteFiles(files);
    m_journal = journal;
    // No outcome is passed, as the run has only begun. The ending, journal and folder are set
    // after recordNow so that they prevail over what it and the record parts filled in.
    RunSidecar sidecar = recordNow(j.mode, j.settingsColumns, files, nullptr, QString(), nullptr);
    sidecar.ending = RunSidecar::Ending::Running;
    sidecar.journal = journal->path();
    // Beside the journal: where a recovery looks for it.
    sidecar.folder = QFileInfo(journal->path()).absolutePath();
    ResultFileWriter writer(j.messages, j.logTraceback);
    m_recordPath = j.resumed ? sidecar.writeOver(j.resumed->record, writer) : sidecar.write(writer);
}

const RunSession::Journalling::Resumed* RunSession::resumed() const {
    return m_journalling && m_journalling->resumed ? &*m_journalling->resumed : nullptr;
}

Callbacks RunSession::journalSinks(Callbacks then) const {
    // Each pass's arrival first, so its journal line and its file have the same.
    Callbacks stamp;
    stamp.pass_callback = [arrived = m_passArrived, now = m_now](const LifetimePass&) { *arrived = now(); };
    if (!m_journal) return fanOut(stamp, then);
    Callbacks sink = fanOut(stamp, m_journal->sink(passArrival()));
    // After the result files had the report: the files they are now in.
    if (m_journalling->files) {
        Callbacks files;
        const auto note = [journal = m_journal, list = m_journalling->files](const auto&) {
            journal->noteFiles(list());
        };
        files.pass_callback = note;
        files.sweep_end_callback = note;
        files.tracking_callback = note;
        then = fanOut(then, files);
    }
    return fanOut(sink, then);
}

void RunSession::noteSaved(const QStringList& paths) const {
    if (m_journal) m_journal->noteSaved(paths);
}

QString RunSession::writeRecord(const RunSidecar& sidecar, ResultFileWriter& writer) {
    // The journal is held until the run has its record: a recovery leaves it alone till then.
    if (m_journal) m_journal->close();
    // Empty when the run had no journal, or when its record was already written: the exchange
    // below empties it, so a second call writes a new record.
    if (m_recordPath.isEmpty()) return sidecar.write(writer);
    const QString started = std::exchange(m_recordPath, QString());
    // absolutePath drops the record's file name and absoluteFilePath keeps the folder's, so two
    // folders are compared. When they differ, as for a run journalled in the application's folder
    // and saved elsewhere, the running record is brought up to date where it stands and a second
    // one is written to the save folder.
    if (QFileInfo(started).absolutePath() == QFileInfo(sidecar.saveFolder()).absoluteFilePath())
        return sidecar.writeOver(started, writer);
    sidecar.writeOver(started, writer);
    return sidecar.write(writer);
}

MeasuredRun RunSession::measure(const SettingsRecord& record, const Callbacks& frontEnd) const {
    Callbacks sink = frontEnd;
    // The chain is built from its far end, hence the reversed loops: the sink added first is
    // called first. In full, a report passes the progress, the watchers, the arrival stamp, the
    // journal, the sinks and then the front end, so it reaches the journal before a result file is
    // touched.
    for (auto it = m_sinks.rbegin(); it != m_sinks.rend(); ++it) sink = fanOut(it->callbacks, sink);
    sink = journalSinks(sink);
    // The progress hears each report first, so it times the report as the engine made it.
    for (auto it = m_watchers.rbegin(); it != m_watchers.rend(); ++it) sink = fanOut(it->reports, sink);
    sink = fanOut(m_progressWatch, sink);
    const auto end = [this] {
        for (const Sink& s : m_sinks)
            if (s.atTheEnd) s.atTheEnd();
    };
    MeasuredRun result;
    try {
        if (m_engine) result = m_engine->run(record, sink);
    } catch (...) {
        end();  // what the sinks keep is theirs to finish whatever way the run ended
        throw;
    }
    end();
    return result;
}

void RunSession::removeWatchers(const void* owner) {
    m_watchers.erase(std::remove_if(m_watchers.begin(), m_watchers.end(),
                                    [owner](const RunWatcher& w) { return w.owner == owner; }),
                     m_watchers.end());
}

// The engine gets the stop whether or not a run is under way, and begin clears it. True comes back
// only for the first stop of a run under way, and only then are the watchers told; a repeated stop
// goes to the engine again and returns false.
bool RunSession::stop() {
    if (m_engine) m_engine->setStop();
    const bool first = m_running && !m_stopRequested;
    m_stopRequested = true;
    if (m_running && !m_progress.stopping()) m_progress.stopRequested();
    if (first)
        for (const RunWatcher& w : m_watchers)
            if (w.stopping) w.stopping();
    return first;
}

std::function<bool()> RunSession::engineStopped() const {
    // The engine's pointer is copied so that the function does not depend on the session; the
    // engine itself has to outlive it.
    const models::MeasurementEngine* engine = m_engine;
    return [engine] { return engine && engine->stopped(); };
}

void RunSession::acknowledgePixel() {
    m_progress.pixelConnected();
    if (m_engine) m_engine->setSwitchClicked();
}

void RunSession::finish() {
    // The end time and the flag come first: recordNow uses m_ended only once the run is no longer
    // running, and a watcher asking for the record from `ended` has to get this end.
    m_ended = QDateTime::currentDateTime();
    m_running = false;
    m_sinks.clear();
    // A run refused before its first command leaves no record: nor its journal. Nor does a
    // run without automatic saving that reached its end. A resumed run's journal and record
    // are the interrupted run's: they stay.
    if (m_journal && !resumed() &&
        (m_journalOnly || (!m_failure && m_engine && m_engine->outcome().refusedBeforeAnyCommand()))) {
        m_journal->close();
        QFile::remove(m_journal->path());
        if (!m_recordPath.isEmpty()) QFile::remove(std::exchange(m_recordPath, QString()));
        m_journal.reset();
    }
    // A resume is of one run: the session's next run starts afresh.
    if (m_journalling) m_journalling->resumed.reset();
    m_progress.finish(!m_stopRequested && !m_failure && (!m_engine || m_engine->outcome().isCompleted()));
    for (const RunWatcher& w : m_watchers)
        if (w.ended) w.ended(*this);
}

std::optional<RunSidecar> RunSession::runRecord(const QString& mode,
                                                ColumnTable (*settingsColumns)(const SettingsRecord&),
                                                const QStringList& files, bool automaticSave,
                                                const SettingsRecord* save, const QString& fallbackFolder,
                                                const models::RunOutcome* ended) const {
    if (!m_started.isValid()) return std::nullopt;
    // `ended` takes the place of the engine's own outcome; with neither, only a failure shows that
    // commands were sent. A run without files that was refused before its first command gets no
    // record even with automatic saving, while files alone are enough for one.
    const models::RunOutcome* outcome = ended ? ended : m_engine ? &m_engine->outcome() : nullptr;
    const bool sentCommands = (outcome && !outcome->refusedBeforeAnyCommand()) || m_failure.has_value();
    if (files.isEmpty() && !(automaticSave && sentCommands)) return std::nullopt;
    return recordNow(mode, settingsColumns, files, save, fallbackFolder, outcome);
}

RunSidecar RunSession::recordNow(const QString& mode, ColumnTable (*settingsColumns)(const SettingsRecord&),
                                 const QStringList& files, const SettingsRecord* save,
                                 const QString& fallbackFolder, const models::RunOutcome* outcome) const {
    RunSidecar sidecar;
    sidecar.mode = mode;
    sidecar.folder = ResultFileWriter::saveFolder(save ? *save : m_record);
    sidecar.label = ResultFileWriter::deviceLabel(save ? *save : m_record);
    sidecar.started = m_started;
    // Before the run's end (its automatic save) the run ends now.
    sidecar.ended = m_ended.isValid() && !m_running ? m_ended : QDateTime::currentDateTime();
    sidecar.record = m_record;
    if (m_record.contains(QStringLiteral("SYSTEM")) &&
        m_record.section(QStringLiteral("SYSTEM")).contains(QStringLiteral("address")))
        sidecar.address = m_record.section(QStringLiteral("SYSTEM")).toText(QStringLiteral("address"));
    for (auto it = m_devices.cbegin(); it != m_devices.cend(); ++it)
        if (it.value() == sidecar.address) sidecar.serialNumber = it.key();
    sidecar.riserId = m_riserId;
    sidecar.files = files;
    sidecar.fallbackFolder = fallbackFolder;
    if (outcome) sidecar.setEnding(*outcome);
    // A failure overrides what the outcome said, except a fault, whose own message is kept.
    if (m_failure && sidecar.ending != RunSidecar::Ending::Fault) {
        sidecar.ending = RunSidecar::Ending::Fault;
        sidecar.faultMessage = *m_failure;
    }
    if (settingsColumns) {
        try {
            sidecar.settings = settingsColumns(m_record);
        } catch (const Error& e) {
            if (m_logTrace) m_logTrace(e.capture());  // the record alone still says what ran
        }
    }
    // Called last, so a part can replace anything filled in above.
    for (const auto& part : m_recordParts) part(sidecar);
    return sidecar;
}

}  // namespace sunvexa::run
