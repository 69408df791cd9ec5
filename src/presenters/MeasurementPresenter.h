// The base of the four tab presenters: what the main window sees of a tab (the six
// signals and the operations it calls) and what every tab does the same way: the profile
// flow, launching the engine on the shared pool through a Worker and wiring its common
// signals, stop, the pixel-change handshake, the unsaved marker and the save-field check.
// Each tab adds its own start (settings, plot reset, engine function), data handling
// and files.
#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

#include "base/Errors.h"
#include "base/SettingsRecord.h"
#include "models/RunProgress.h"
#include "presenters/ThreadWorker.h"
#include "run/RunJournal.h"
#include "run/RunRecovery.h"
#include "run/RunSession.h"
#include "storage/FallbackSave.h"
#include "storage/FileFunctions.h"
#include "storage/KeptResultFiles.h"
#include "storage/SettingsProfiles.h"

class QThreadPool;
class QTimer;
class QWidget;

namespace sunvexa {

class MeasurementView;
namespace run {
struct Resumption;
}
namespace models {
class MeasurementEngine;
}

class MeasurementPresenter : public QObject {
    Q_OBJECT
public:
    // A presenter of a tab's view and engine. view and engine may be null only for a
    // stand-in that overrides every operation the window calls (tests).
    MeasurementPresenter(MeasurementView* view, models::MeasurementEngine* engine, QThreadPool* pool,
                         const ProfileTab& profileTab, const QLoggingCategory& (*category)(),
                         QObject* parent = nullptr);
    ~MeasurementPresenter() override;

    // --- What the main window calls ---
    virtual void setEnabled(bool enabled);
    // Stops the engine at its next check; also ends a pending pixel-change prompt, so a
    // run can never wait on a dialog nobody answers.
    virtual void stopMeasurement();
    virtual void setDeviceAddresses(const QMap<int, QString>& devices);
    virtual void setRiserID(int riserId);
    virtual void loadSettings(const QString& name);

    // Saves the panels as the named profile (the shared profile flow).
    void saveSettings(const QString& name);

    virtual bool isRunning() const { return m_session.running(); }
    // How far the running (or last) measurement is.
    const models::RunProgress& progress() const { return m_session.progress(); }
    // The run session of this tab: its checks, sinks, watchers (the lab's publishing),
    // stop, progress and run record.
    run::RunSession& session() { return m_session; }
    // Shows the progress now (the tab's bar and progress_signal); also every second
    // while a run goes on.
    void updateProgress();
    // Set by stopMeasurement until the next launch.
    bool stopRequested() const { return m_session.stopRequested(); }

    // The folder chooser (tests replace it); gets the view and the folder shown.
    std::function<QString(QWidget*, const QString&)> directoryChooser;
    // Asked before a start while the last run's data is unsaved: true to discard it and
    // start (tests replace it); gets the view.
    std::function<bool(QWidget*)> discardUnsaved;
    // The last run's data is not all on disk (the tab's "*").
    bool hasUnsavedData() const { return m_unsaved; }
    // An interrupted run of this tab's mode goes on: the panels show the settings of its
    // journal and the run starts as Start starts one, into the run's own files, journal
    // and record. False when the tab runs, the run is of another mode or did not start.
    bool resume(run::Resumption& from);

signals:
    void start_signal();
    void finish_signal();
    void refresh_signal();
    void riser_signal(const QString& address);
    void unsaved_signal();
    void saved_signal();
    // The measurement's progress: percent (-1 while it cannot be estimated), the line
    // with elapsed time, time left and expected end, and whether the run still goes on
    // (the last signal of a run has false).
    void progress_signal(int percent, const QString& line, bool running);

protected:
    // --- Profiles (the shared flow with this tab's differences) ---
    void findSettingsProfiles(const QString& select = LAST_USED_PROFILE);
    void getProfileName();
    void deleteProfile(const QString& name);

    // --- The log, errors, folder ---
    void printMessage(const QString& message);
    void printError(const QString& message);
    void displayError(const sunvexa::CapturedFailure& failure);
    void updateDirectory(const QString& folder);

    // --- The pixel-change handshake ---
    void nextPixel(int pixel);
    void nextPixelClicked();

    // The start every tab shares, before its own work: a second start while running is
    // ignored, and one over unsaved data asks first (discardUnsaved); otherwise marks the
    // tab saved, locks the other tabs (start_signal), and, with automatic saving on,
    // refuses a run whose results could not be saved (message in red, lock released) and,
    // in the run's error box, settings the engine cannot run. Returns false when the start
    // is refused.
    bool beginStart(const SettingsRecord& record);
    // Runs fn(record, callbacks) on the pool, begun through the run session (the stop
    // flag is cleared there, before the pool's thread starts). Messages, errors, pixel-change requests,
    // the result (to onResult) and the end (measurementFinished) are wired here;
    // connectTab connects the tab's own data signals before the run starts. Saves the
    // panels as "Last Used" and says "Measurement started".
    void launch(Worker::Function fn, const SettingsRecord& record,
                const std::function<void(WorkerSignals*)>& connectTab);
    // The run through the session (its registered sinks, then the worker's signals), for
    // launch.
    Worker::Function measuring();
    // measuring() for a tab whose files are written while the run goes on (Files:
    // LifetimeResultFiles or MaxPowerPointResultFiles). A resumed run first catches up on
    // the measurement's thread, before its first report and off the interface thread: with
    // automatic saving its files are rebuilt from the journal into `files`, and `replay`
    // (the stability figures' replay of it) is run.
    template <typename Files>
    Worker::Function measuringOn(Files& files, bool autoSave, std::function<void()> replay) {
        Worker::Function measure = measuring();
        const run::JournalReading* before = resumedJournal();
        if (!before) return measure;
        return [measure = std::move(measure), &files, autoSave, replay, journal = *before](
                   const SettingsRecord& r, const Callbacks& c) {
            if (autoSave) run::rebuildFiles(files, journal);
            if (replay) replay();
            return measure(r, c);
        };
    }
    // The engine's return value, on the interface thread. A run the engine ended on a
    // fault has already been reported in red ("Measurement ended early: ...") when this is
    // called; what it measured is the tab's to keep and save as any other.
    virtual void onResult(const QVariant& value) { Q_UNUSED(value) }
    // Called when the worker has finished (after the result or the error).
    virtual void measurementFinished();
    // Tells the engine the operator has connected the pixel.
    void acknowledgePixelSwitch() { m_session.acknowledgePixel(); }

    // How the tab's runs are estimated from their settings (launch starts the progress
    // with it).
    void setEstimator(models::Estimator estimator) { m_estimator = estimator; }

    void markUnsaved() {
        m_unsaved = true;
        emit unsaved_signal();
    }
    void markSaved() {
        m_unsaved = false;
        emit saved_signal();
    }
    // Runs `work` on the interface thread: at once when called there, else queued behind
    // what the measurement's thread has already sent (result files are written on that
    // thread, and their messages and unsaved marks come back this way, in order).
    void onInterfaceThread(std::function<void()> work);
    // The message sink of a tab's result files, callable from either thread: the text
    // goes to the tab's log, red for an error.
    std::function<void(const QString& html, bool error)> fileMessages();
    static bool autoSaveOn(const SettingsRecord& record) { return run::autoSaveOn(record); }

    // The save of a tab that keeps its results until the run ends (Files: JVResultFiles or
    // StabilisedResultFiles): at the end of a run, a save folder that cannot take them
    // sends them to a folder of their own (said in red, *fallback set to it); a later
    // "Save Data" goes where the panel says, or fails.
    template <typename Files>
    typename Files::Outcome saveResults(Files& files, MeasuredRun& result, const SettingsRecord& record,
                                        const SettingsRecord* runRecord, QString* fallback) {
        if (!isRunning()) return files.saveData(result, record, runRecord);
        return saveOrFallBack(
            files, result, record, runRecord,
            [this](const QString& text) { printError(text.toHtmlEscaped()); }, fallback);
    }

    // The run of a tab that keeps its results until the run ends (Files: JVResultFiles or
    // StabilisedResultFiles): the session runs the engine; then, on the measurement's
    // thread, with automatic saving on and the run not stopped, its result files are
    // written (to the fallback folder when the save folder cannot take them), so a slow
    // disk never holds the window. `files` makes the tab's files (with fileMessages(), as
    // they are used off the interface thread); `runRecord` is the engine's record of the
    // run. saveAtTheEnd takes what this save did.
    template <typename Files>
    Worker::Function measuringThenSaving(std::function<Files()> files, const SettingsRecord* runRecord) {
        auto done = std::make_shared<run::EndOfRunSave>();
        m_endSave = done;
        const std::function<bool()> stopped = m_session.engineStopped();
        const auto say = fileMessages();
        const run::RunSession* session = &m_session;
        return [session, files, runRecord, done, stopped, say](const SettingsRecord& r, const Callbacks& c) {
            MeasuredRun result = session->measure(r, c);
            if (autoSaveOn(r) && !stopped()) {
                Files f = files();
                *done = run::saveAtTheEnd(f, result, r,
                                          runRecord && !runRecord->items().empty() ? runRecord : nullptr,
                                          [say](const QString& text) { say(text.toHtmlEscaped(), true); });
            }
            return QVariant::fromValue(result);
        };
    }
    // The end of a run of a tab that saves at the end, on the interface thread: the save
    // measuringThenSaving made is recorded (`mode`, `settingsColumns` as writeRunSidecar)
    // and marks the tab; with automatic saving on but no such save, `save()` writes the
    // files and record here (a run whose engine failed); a stopped run keeps its data for
    // "Save Data" (the tab is marked, as is any unsaved data) and, when automatic saving
    // is on, leaves its record naming no file. `beside`, when given, writes the files that
    // go beside those the end of the run saved (the stability summary) and gives their
    // paths, which the record names too.
    void saveAtTheEnd(const MeasuredRun& result, const std::function<void()>& save, const QString& mode,
                      ColumnTable (*settingsColumns)(const SettingsRecord&),
                      const std::function<QStringList()>& beside = {});
    // Marks the tab after a save that ended with the given result: saved when every file
    // was written, unsaved when there was data and not all of it was; a save refused for
    // its folder or label releases the other tabs.
    void markAfterSave(bool complete, bool noData, bool refused);

    // Writes the run record ("<label> Run.json") of the last launched run beside the
    // files it names: `mode` a SIDECAR_ name, `settingsColumns` the tab's settings-file
    // rows, `save` the record whose "SAVE" section placed the files (null: the run's
    // own). Nothing when no run was launched, or no file written but by the save at the
    // end of a run that sent commands; a failure is reported in
    // red and the run's files stay as they are.
    // `fallbackFolder`: where the results went instead of the save folder (the record
    // follows them there).
    // `saving`: what the saving of files written while the run went on went through.
    // Every run of the tab that saves automatically keeps a journal and a record from its
    // start (`mode`, `settingsColumns` as writeRunSidecar; `files`: the files written while
    // the run goes on; `now`: the local time, null: the system's).
    void keepJournal(const QString& mode, ColumnTable (*settingsColumns)(const SettingsRecord&),
                     std::function<QStringList()> files = {}, std::function<QDateTime()> now = {});
    void writeRunSidecar(const QString& mode, ColumnTable (*settingsColumns)(const SettingsRecord&),
                         const QStringList& files, const SettingsRecord* save = nullptr,
                         const QString& fallbackFolder = QString(), const SaveHistory* saving = nullptr);

    // --- The tabs whose files are written while the run goes on (Lifetime, Max Power Point) ---
    // What the run's files tell after each report and at the end of the run (from either
    // thread): whether every result is on disk. The tab's mark follows, changed only when
    // it differs.
    std::function<void(bool)> onDiskMarks();
    // "Save Data": the whole run, kept in memory, to the folder and label of the panels
    // (the run's own files completed when they are the same, else a new set of files
    // there) with its record (`mode`, `settingsColumns` as writeRunSidecar); the tab is
    // marked saved only when every file is on disk.
    void saveKeptFiles(KeptResultFiles& files, const QString& mode,
                       ColumnTable (*settingsColumns)(const SettingsRecord&));
    // The record at the end of such a run with automatic saving on, naming the files on disk.
    // `alsoOnDisk`: files of the run written beside the kept ones (the stability summary).
    void recordKeptFiles(const KeptResultFiles& files, const QString& mode,
                         ColumnTable (*settingsColumns)(const SettingsRecord&),
                         const QStringList& alsoOnDisk = {});

    MeasurementView* view() const { return m_view; }
    const QLoggingCategory& category() const { return m_category(); }
    // The interrupted run the run being started goes on with (null: a fresh run).
    const run::Resumption* resuming() const { return m_resuming.get(); }
    // Its journal (null: a fresh run).
    const run::JournalReading* resumedJournal() const;

private:
    // Says in red that the run ended early and why, when the engine ended it on a fault
    // (from its outcome; once, as the run's result arrives); settings the engine refused
    // go to the run's error box.
    void reportEarlyEnd();

    std::shared_ptr<run::EndOfRunSave> m_endSave;  // of the last launched run
    MeasurementView* m_view;
    QThreadPool* m_pool;
    const QLoggingCategory& (*m_category)();
    std::unique_ptr<SettingsProfiles> m_profiles;
    bool m_switchPending = false;
    bool m_unsaved = false;
    run::RunSession m_session;
    std::optional<run::RunSession::Journalling> m_journalling;  // as keepJournal gave it
    std::unique_ptr<run::Resumption> m_resuming;
    models::Estimator m_estimator = nullptr;
    QTimer* m_progressTimer;
};

}  // namespace sunvexa
