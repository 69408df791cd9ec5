// The single top-level window: the four measurement tabs, the shared thread pool, the
// start lockout, discovery for all tabs, window settings and the closing questions.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QThreadPool>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "fleet/LabSettings.h"
#include "gui/Discovery.h"
#include "kestrune/Device.h"
#include "update/UpdateCheck.h"

namespace sunvexa {

namespace fleet {
class FleetStation;
}
namespace run {
enum class RecoveryChoice;
struct Resumption;
}  // namespace run
class LabWindow;
class MainView;
class MeasurementPresenter;
class MenuBarPresenter;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // What the window builds and calls, replaceable for tests and for the real parts.
    struct Hooks {
        // Builds the four tabs' engines and presenters (JV, lifetime, MPPT, stabilised,
        // in that order) on the main view's views; objects are owned by owner.
        std::function<std::array<MeasurementPresenter*, 4>(MainView&, QThreadPool&, QObject* owner)>
            buildTabs;
        std::function<DeviceMap()> findSMUs;
        std::function<int(const QString&)> getSmartRiserID;
        // Runs the update check (default: startUpdateCheck with the configured address);
        // empty: no update check.
        std::function<void(MainWindow&)> checkForUpdates;
        // Once the window runs: looks for runs that never reached their end (default: in
        // run::recoveryFolders(), asking in a question box); empty: no offer.
        std::function<void(MainWindow&)> offerRecovery;
        bool discoverAtStart = true;
    };
    // The real parts: the tabs' engines reach their instrument through `instruments`
    // (default: the real transports and the system clock).
    static Hooks defaultHooks(const kestrune::InstrumentContext& instruments = {});

    explicit MainWindow(Hooks hooks = defaultHooks(), QWidget* parent = nullptr);
    ~MainWindow() override;

    QThreadPool* threadPool() { return &m_pool; }
    MainView* mainView() const { return m_mainView; }
    MenuBarPresenter* menuBarPresenter() const { return m_menu; }
    const std::array<MeasurementPresenter*, 4>& tabs() const { return m_tabs; }
    LabWindow* labWindow() const;
    fleet::FleetStation* station() const { return m_station.get(); }

    // The position that centres the window's size hint on the screen's available area.
    QPoint centreWindow() const;
    void writeWindowConfig();
    void readWindowConfig();
    // The interrupted runs in `folders`, one at a time: `choose` is asked whether to write
    // its results or resume it (when it can go on: in the tab of its mode, as if Start had
    // been pressed there with its journal's settings) or leave it; what the recovery says
    // goes to every tab's log. Returns at once: the records and journals are read, and the
    // results written, on a thread of their own, while the questions are asked here, one
    // after the other (the next once the last run's results are written). `finished` hears,
    // here, how many runs were recovered completely or resumed, once every run was asked
    // about.
    void offerRecovery(const QStringList& folders,
                       const std::function<run::RecoveryChoice(const QString& text, bool canResume)>& choose,
                       std::function<void(int done)> finished = {});

public slots:
    void measurementStarted();
    void measurementFinished();
    // A tab's progress: the status bar line, and the percentage in the window title while
    // the run goes on ("Lifetime 42 % — <title>").
    void showProgress(int index, int percent, const QString& line, bool running);
    void getDeviceAddresses();
    void getRiserID(const QString& address);
    void checkForUpdates();
    // The outcomes of the lookups, on the interface thread: every tab gets them.
    void setDeviceAddresses(const DeviceMap& devices);
    void setRiserID(const QString& address, int riserId);
    // Starts an update check unless one is running; its outcome goes to showUpdateResult.
    void startUpdateCheck(const update::UpdateCheckOptions& options);
    // One line in every tab's log for the outcome of an update check.
    void showUpdateResult(const update::UpdateResult& result);
    // The "Lab" menu: the fleet's window, and the settings of this station's publishing
    // (applied at once, or once the runs going on have ended).
    void showLabWindow();
    void showLabSettings();
    void applyLabSettings(const fleet::LabSettings& settings);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void initUI();
    void connectSignals();
    // The tab's name without its shortcut marker ("Lifetime").
    static QString tabName(int index);
    // The interrupted runs an offer asks about, and how far it is.
    struct RecoveryOffer;
    // Asks about the offer's next run, and so on until one's results are to be written (on
    // the recovery thread, which goes on with the offer when they are) or none is left.
    void askAboutNextRun(const std::shared_ptr<RecoveryOffer>& offer);
    // Hands an interrupted run to the tab of its mode; false when none started it.
    bool resumeInTab(run::Resumption& from);
    // The tabs' logs for messages from any thread: queued, in the order said.
    std::function<void(const QString& html, bool error)> queuedToLogs();

    Hooks m_hooks;
    QThreadPool m_pool;        // measurements
    QThreadPool m_lookups;     // instrument search and riser queries, one at a time
    QThreadPool m_recoveries;  // reading and writing interrupted runs, one task at a time
    MainView* m_mainView = nullptr;
    MenuBarPresenter* m_menu = nullptr;
    std::array<MeasurementPresenter*, 4> m_tabs{};
    update::UpdateCheck* m_updateCheck = nullptr;
    QString m_title;                                 // the window's title without a run's progress
    std::unique_ptr<fleet::FleetStation> m_station;  // publishing to the lab (none: off)
    std::optional<fleet::LabSettings> m_pendingLab;  // applied once no run goes on
    QPointer<LabWindow> m_labWindow;                 // null once closed
};

}  // namespace sunvexa
