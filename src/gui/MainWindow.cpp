/*
 * Builds the window around four measurement tabs and carries work between them and slow tasks on
 * other threads. Tab signals are wired to shared slots, so a start in one tab locks all of them,
 * and a search asked for by one tab gives its result to every tab. Instrument lookups and the
 * reading or writing of interrupted runs go to single-threaded pools; their tasks touch no widget
 * and post their results back to the window's thread as queued calls. Those tasks hold a bare
 * pointer to the window, so the destructor waits for the pools before the members go.
 */
#include "gui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

#include "base/Defaults.h"
#include "fleet/FleetStation.h"
#include "gui/Discovery.h"
#include "gui/GuiLogging.h"
#include "gui/LabSettingsDialog.h"
#include "gui/LabWindow.h"
#include "presenters/JVPresenter.h"
#include "presenters/LifetimePresenter.h"
#include "presenters/MaxPowerPointPresenter.h"
#include "presenters/MeasurementPresenter.h"
#include "presenters/MenuBarPresenter.h"
#include "presenters/StabilisedPresenter.h"
#include "run/RunRecovery.h"
#include "run/RunResume.h"
#include "ui/FileDialogs.h"
#include "ui/TavrinRC.h"
#include "views/MainView.h"
#include "views/MenuBarView.h"

namespace sunvexa {

namespace {
// Reading and writing the window's settings must use the same group, or stored values would no
// longer be found.
const QString kGroup = QStringLiteral("MainWindow");

// The start-up question about one interrupted run: write its results, resume it (when it
// can go on) or leave it for later.
run::RecoveryChoice askRecoveryChoice(QWidget* parent, const QString& text, bool canResume) {
    // Blocks until answered, but runs an event loop of its own, so queued calls to the window are
    // still delivered while the question is open.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Interrupted run"), text, QMessageBox::NoButton,
                    parent);
    QPushButton* write = box.addButton(QStringLiteral("Write Results"), QMessageBox::AcceptRole);
    QPushButton* resume =
        canResume ? box.addButton(QStringLiteral("Resume"), QMessageBox::AcceptRole) : nullptr;
    QPushButton* later = box.addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box.setDefaultButton(resume ? resume : write);
    // Escape, or closing the box, counts as Later, so dismissing the question neither writes nor
    // resumes anything.
    box.setEscapeButton(later);
    box.exec();
    if (box.clickedButton() == write) return run::RecoveryChoice::WriteResults;
    // The null test matters: without a Resume button, a null clicked button would otherwise
    // compare equal to it and be taken as Resume.
    if (resume && box.clickedButton() == resume) return run::RecoveryChoice::Resume;
    return run::RecoveryChoice::Later;
}

// The traceback of a failure while interrupted runs are read or written (from any thread).
void traceToLog(const CapturedFailure& failure) { logTraceback(lcGui(), failure); }

}  // namespace

// The hooks outlive this call, so the instrument context is captured by value; the default
// argument is a temporary that a reference would leave dangling.
MainWindow::Hooks MainWindow::defaultHooks(const kestrune::InstrumentContext& instruments) {
    Hooks hooks;
    hooks.buildTabs = [instruments](MainView& view, QThreadPool& pool, QObject* owner) {
        // Starts with all entries null. Each presenter is placed by its MainView tab index,
        // because the rest of the window uses the array position as the tab number.
        std::array<MeasurementPresenter*, 4> tabs{};
        tabs[MainView::JVTab] =
            new JVPresenter(view.jv_view, std::make_unique<models::JVModel>(instruments), &pool, owner);
        tabs[MainView::MPPTTab] = new MaxPowerPointPresenter(
            view.mppt_view, std::make_unique<models::MaxPowerPointModel>(instruments), &pool, owner);
        tabs[MainView::LifetimeTab] = new LifePresenter(
            view.lifetime_view, std::make_unique<models::LifetimeModel>(instruments), &pool, owner);
        tabs[MainView::StabilisedTab] = new StabilisedPresenter(
            view.stabilised_view, std::make_unique<models::StabilisedModel>(instruments), &pool, owner);
        return tabs;
    };
    hooks.findSMUs = discoverInstruments;
    hooks.getSmartRiserID = identifyRiser;
    hooks.checkForUpdates = [](MainWindow& window) {
        window.startUpdateCheck(update::UpdateCheckOptions::fromDefaults());
    };
    // Passes no `finished` callback, so the start-up offer reports only through the tabs' logs.
    // The window reference stays valid because the offer's steps run as calls on that same window.
    hooks.offerRecovery = [](MainWindow& window) {
        window.offerRecovery(run::recoveryFolders(), [&window](const QString& text, bool canResume) {
            return askRecoveryChoice(&window, text, canResume);
        });
    };
    return hooks;
}

// The order counts: the views exist before the presenters built on them, the presenters before
// their signals are connected, and all of that before initUI, which shows the window and may start
// an update check.
MainWindow::MainWindow(Hooks hooks, QWidget* parent) : QMainWindow(parent), m_hooks(std::move(hooks)) {
    // One thread per pool is what makes these tasks run one after another in the order they were
    // queued; a higher limit would let lookups overlap on the same ports.
    m_lookups.setMaxThreadCount(1);
    m_recoveries.setMaxThreadCount(1);
    // Must come before initUI, which loads the window icon from these resources.
    rc::registerResources();
    m_mainView = new MainView;
    m_menu = new MenuBarPresenter(new MenuBarView(this), this);
    if (m_hooks.buildTabs) m_tabs = m_hooks.buildTabs(*m_mainView, m_pool, this);
    connectSignals();
    initUI();
    for (MeasurementPresenter* tab : m_tabs) {
        if (tab) tab->loadSettings(QStringLiteral("Last Used"));
    }
    // Added only after initUI has installed the presenter's menu bar: setMenuBar replaces any
    // earlier bar, and a menu added to that one would go with it.
    QMenu* lab = menuBar()->addMenu(QStringLiteral("&Lab"));
    lab->addAction(QStringLiteral("Lab &Window"), this, &MainWindow::showLabWindow);
    lab->addAction(QStringLiteral("Lab &Settings..."), this, &MainWindow::showLabSettings);
    QSettings store;
    applyLabSettings(fleet::loadLabSettings(store));
    if (m_hooks.discoverAtStart) getDeviceAddresses();
    // A zero timer fires once the event loop runs, so no question box can open inside the
    // constructor. With the window as context, the call is dropped if the window goes first.
    if (m_hooks.offerRecovery) QTimer::singleShot(0, this, [this] { m_hooks.offerRecovery(*this); });
}

MainWindow::~MainWindow() {
    // A recovery being written is let finish: its record is then replaced whole.
    m_recoveries.waitForDone();
    // Lookup tasks still use the window to post their results, so they must end while it exists.
    // Results already queued but not delivered are discarded with the window.
    m_lookups.waitForDone();
    m_pool.waitForDone();
    if (m_station) m_station->shutDown(3000);  // the station leaves: offline
}

void MainWindow::applyLabSettings(const fleet::LabSettings& settings) {
    for (const MeasurementPresenter* tab : m_tabs)
        if (tab && tab->isRunning()) {
            // Any running tab defers the change for all tabs. A second change during the run
            // overwrites the first, so only the latest settings are kept.
            m_pendingLab = settings;  // a run's reports reach the station it began with
            return;
        }
    m_pendingLab.reset();
    if (m_station) {
        // The sessions outlive the station, so its watchers are taken out before it is destroyed;
        // otherwise a later run would report to an object that is gone.
        for (MeasurementPresenter* tab : m_tabs)
            if (tab) tab->session().removeWatchers(m_station.get());
        m_station->shutDown(3000);
        m_station.reset();
    }
    if (!settings.enabled) return;
    // A password file that cannot be used is said at once (publishing then goes without it).
    QString why;
    // Called only for the reason it leaves in `why`; the value read is dropped here, and the
    // station is given the settings themselves.
    fleet::readPasswordFile(settings.passwordFile, &why);
    if (!why.isEmpty()) m_mainView->addTextToAll(why.toHtmlEscaped(), QStringLiteral("red"));
    // The callback may be called from another thread, so it copies the text and queues the call.
    // Log lines are HTML, hence the escaping of text that comes from outside.
    m_station = std::make_unique<fleet::FleetStation>(settings, [this](const QString& text, bool problem) {
        QMetaObject::invokeMethod(
            this,
            [this, text, problem] {
                m_mainView->addTextToAll(text.toHtmlEscaped(), problem ? "red" : QString());
            },
            Qt::QueuedConnection);
    });
    // Entry i is the mode of tab i, so this list must follow the tab indices. A null tab is
    // skipped without shifting the others.
    const QString modes[] = {SIDECAR_CHARACTERISATION, SIDECAR_LIFETIME, SIDECAR_MAX_POWER_POINT,
                             SIDECAR_STABILISED};
    for (std::size_t i = 0; i < m_tabs.size(); ++i)
        if (m_tabs[i]) m_station->watch(m_tabs[i]->session(), modes[i]);
    // Started last, so the sessions are already being watched when the station begins its work.
    m_station->start();
}

LabWindow* MainWindow::labWindow() const { return m_labWindow.data(); }

// Keeps at most one lab window: a second call brings the open one to the front. Settings are read
// only on creation, so an open window keeps the broker it was made with.
void MainWindow::showLabWindow() {
    if (!m_labWindow) {
        QSettings store;
        m_labWindow = new LabWindow(fleet::loadLabSettings(store), this);
        m_labWindow->setAttribute(Qt::WA_DeleteOnClose);  // the pointer follows it
    }
    m_labWindow->show();
    m_labWindow->raise();
}

void MainWindow::showLabSettings() {
    QSettings store;
    LabSettingsDialog dialog(fleet::loadLabSettings(store), this);
    // Cancelling leaves the stored settings, the station and an open lab window as they were.
    if (dialog.exec() != QDialog::Accepted) return;
    const fleet::LabSettings settings = dialog.settings();
    // Saved at once even when a run delays the change of station, so until then the stored
    // settings can be newer than those in use.
    fleet::saveLabSettings(store, settings);
    applyLabSettings(settings);
    if (m_labWindow) m_labWindow->close();  // the next one reads the new broker
}

// Reading the window's settings comes last because it also shows the window; title, central
// widget, menu bar and minimum size must be in place by then.
void MainWindow::initUI() {
    m_title =
        QStringLiteral("Tavrin ") + Defaults::APPLICATION_NAME + QLatin1Char(' ') + Defaults::PROGRAM_VERSION;
    setWindowTitle(m_title);
    statusBar();  // the line that shows a run's progress
    setWindowIcon(QIcon(QStringLiteral(":/tavrin-icon")));
    setCentralWidget(m_mainView);
    setMenuBar(m_menu->view());
    setMinimumSize(1440, 960);
    readWindowConfig();
}

void MainWindow::connectSignals() {
    connect(m_menu, &MenuBarPresenter::search_signal, this, &MainWindow::getDeviceAddresses);
    // Leaves by way of closeEvent, so the Exit menu entry asks the same questions as the window's
    // close button.
    connect(m_menu, &MenuBarPresenter::exit_signal, qApp, &QApplication::closeAllWindows);
    connect(m_menu, &MenuBarPresenter::update_signal, this, &MainWindow::checkForUpdates);

    for (std::size_t i = 0; i < m_tabs.size(); ++i) {
        MeasurementPresenter* presenter = m_tabs[i];
        if (!presenter) continue;
        // The progress, unsaved and saved signals do not say which tab sent them, so each
        // connection captures its own index. Skipped null tabs leave the numbering unchanged.
        const int index = static_cast<int>(i);
        connect(presenter, &MeasurementPresenter::start_signal, this, &MainWindow::measurementStarted);
        connect(presenter, &MeasurementPresenter::finish_signal, this, &MainWindow::measurementFinished);
        connect(presenter, &MeasurementPresenter::refresh_signal, this, &MainWindow::getDeviceAddresses);
        connect(presenter, &MeasurementPresenter::riser_signal, this, &MainWindow::getRiserID);
        connect(presenter, &MeasurementPresenter::progress_signal, this,
                [this, index](int percent, const QString& line, bool running) {
                    showProgress(index, percent, line, running);
                });
        connect(presenter, &MeasurementPresenter::unsaved_signal, m_mainView,
                [this, index] { m_mainView->setUnsaved(index, true); });
        connect(presenter, &MeasurementPresenter::saved_signal, m_mainView,
                [this, index] { m_mainView->setUnsaved(index, false); });
    }
}

// Uses the size hint, not the current size. An area of 1920 x 1080 and a hint of 1440 x 960 give
// (960 - 720, 540 - 480) = (240, 60). A hint larger than the area gives negative coordinates, and
// without a screen the result is (0, 0).
QPoint MainWindow::centreWindow() const {
    const QSize hint = sizeHint();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, hint.width(), hint.height());
    // Truncation towards zero, as int(x) does; the area's own offset is not added.
    const int x = static_cast<int>(area.width() / 2.0 - hint.width() / 2.0);
    const int y = static_cast<int>(area.height() / 2.0 - hint.height() / 2.0);
    return {x, y};
}

void MainWindow::readWindowConfig() {
    const bool updateAtStart = m_menu->readMenuConfig();
    QSettings settings;
    settings.beginGroup(kGroup);
    m_mainView->setCurrentIndex(settings.value(QStringLiteral("active_tab"), 0).toInt());
    // The flag is stored as a bool and compared as text, since some settings formats hand it back
    // as a string. The default makes a first start maximised.
    if (settings.value(QStringLiteral("maximised"), QStringLiteral("true")).toString() ==
        QLatin1String("true")) {
        showMaximized();
    } else {
        // Moving comes first, so a stored geometry has the last word on position and size; the
        // centred position counts only when neither value is stored.
        move(settings.value(QStringLiteral("pos"), centreWindow()).toPoint());
        const QVariant geometry = settings.value(QStringLiteral("geometry"));
        if (geometry.isValid()) setGeometry(geometry.toRect());
        show();
    }
    settings.endGroup();
    // Runs after the window is shown and the settings group is closed, whatever branch was taken
    // above.
    if (updateAtStart) checkForUpdates();
}

void MainWindow::writeWindowConfig() {
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue(QStringLiteral("maximised"), isMaximized());
    settings.setValue(QStringLiteral("pos"), pos());
    settings.setValue(QStringLiteral("geometry"), geometry());
    settings.setValue(QStringLiteral("active_tab"), m_mainView->currentIndex());
    settings.endGroup();
    m_menu->writeMenuConfig();
}

// Locks every tab, including the one that started, so that no second measurement can be started
// beside the first; measurementFinished undoes it.
void MainWindow::measurementStarted() {
    for (MeasurementPresenter* tab : m_tabs) {
        if (tab) tab->setEnabled(false);
    }
}

void MainWindow::measurementFinished() {
    for (MeasurementPresenter* tab : m_tabs) {
        if (tab) tab->setEnabled(true);
    }
    setWindowTitle(m_title);
    if (m_pendingLab) applyLabSettings(*m_pendingLab);
}

// An index outside the list gives an empty name instead of failing.
QString MainWindow::tabName(int index) {
    QString name = MainView::tabTexts().value(index);
    return name.remove(QLatin1Char('&'));
}

void MainWindow::showProgress(int index, int percent, const QString& line, bool running) {
    const QString name = tabName(index);
    // The last run's line stays in the status bar until the next one starts.
    statusBar()->showMessage(name + QStringLiteral(": ") + line);
    // A negative percentage means that the run cannot say how far it is, so the title then carries
    // the tab's name alone. The lone percent sign in the pattern is not a placeholder and stays as
    // text.
    if (running && percent >= 0)
        setWindowTitle(QStringLiteral("%1 %2 % — %3").arg(name).arg(percent).arg(m_title));
    else if (running)
        setWindowTitle(name + QStringLiteral(" — ") + m_title);
    else
        setWindowTitle(m_title);
}

void MainWindow::getDeviceAddresses() {
    if (!m_hooks.findSMUs) return;
    // The search waits on serial ports and the network: it runs on the lookup thread and
    // its result comes back queued, so the window answers input meanwhile. Lookups run one
    // at a time, in the order asked.
    const auto find = m_hooks.findSMUs;
    m_lookups.start(QRunnable::create([this, find] {
        const DeviceMap devices = find();
        QMetaObject::invokeMethod(
            this, [this, devices] { setDeviceAddresses(devices); }, Qt::QueuedConnection);
    }));
}

void MainWindow::setDeviceAddresses(const DeviceMap& devices) {
    qCInfo(lcGui).noquote() << QStringLiteral("Found %1 instrument(s)").arg(devices.size());
    // An empty result is still passed on below, so the tabs hear that nothing was found as well.
    if (devices.isEmpty()) m_mainView->addTextToAll(QStringLiteral("No test systems found"));
    for (MeasurementPresenter* tab : m_tabs) {
        if (tab) tab->setDeviceAddresses(devices);
    }
}

void MainWindow::getRiserID(const QString& address) {
    if (!m_hooks.getSmartRiserID) return;
    const auto identify = m_hooks.getSmartRiserID;
    m_lookups.start(QRunnable::create([this, identify, address] {
        const int riserId = identify(address);
        // Only one address was asked about, but the answer goes to all tabs. The address travels
        // along so that a failure can name it.
        QMetaObject::invokeMethod(
            this, [this, address, riserId] { setRiserID(address, riserId); }, Qt::QueuedConnection);
    }));
}

void MainWindow::setRiserID(const QString& address, int riserId) {
    if (riserId == 0)
        m_mainView->addTextToAll(QStringLiteral("No riser board answered at ") + address.toHtmlEscaped() +
                                 QStringLiteral(": pixel switching set to Manual"));
    for (MeasurementPresenter* tab : m_tabs) {
        if (tab) tab->setRiserID(riserId);
    }
}

void MainWindow::checkForUpdates() {
    if (m_hooks.checkForUpdates) m_hooks.checkForUpdates(*this);
}

void MainWindow::startUpdateCheck(const update::UpdateCheckOptions& options) {
    // A non-null pointer is the mark of a running check, which is why the finished handler below
    // must clear it.
    if (m_updateCheck) return;  // the running check will report
    m_updateCheck = new update::UpdateCheck(options, this);
    connect(m_updateCheck, &update::UpdateCheck::finished, this, [this](const update::UpdateResult& result) {
        // The check is still emitting its signal here, so it must not be deleted directly.
        // Clearing the pointer before the result is shown lets a new check start from then on.
        m_updateCheck->deleteLater();
        m_updateCheck = nullptr;
        showUpdateResult(result);
    });
    m_updateCheck->start();
}

void MainWindow::showUpdateResult(const update::UpdateResult& result) {
    switch (result.outcome) {
        case update::UpdateResult::Outcome::NewerVersion:
            m_mainView->updateAvailable(result.version);
            break;
        case update::UpdateResult::Outcome::UpToDate:
            m_mainView->noUpdateAvailable();
            break;
        case update::UpdateResult::Outcome::Failed:
            m_mainView->updateError();
            break;
    }
}

// Shared between the queued steps of one offer, which keep it alive after offerRecovery has
// returned. The recovery thread fills `runs` once, before the first question; afterwards `next`
// and `done` change only on the window's thread.
struct MainWindow::RecoveryOffer {
    std::function<run::RecoveryChoice(const QString&, bool)> choose;
    std::function<void(int)> finished;
    std::vector<run::OfferedRun> runs;
    std::size_t next = 0;
    int done = 0;
};

// Queued even when called on the window's own thread, so a message never overtakes one posted
// before it.
std::function<void(const QString&, bool)> MainWindow::queuedToLogs() {
    return [this](const QString& html, bool error) {
        QMetaObject::invokeMethod(
            this,
            [this, html, error] { m_mainView->addTextToAll(html, error ? QStringLiteral("r") : QString()); },
            Qt::QueuedConnection);
    };
}

bool MainWindow::resumeInTab(run::Resumption& from) {
    // A run resumed goes on in the tab of its mode, as if Start had been pressed there.
    for (std::size_t i = 0; i < m_tabs.size(); ++i)
        if (m_tabs[i] && m_tabs[i]->resume(from)) {
            // Each tab is offered the run in turn and the first to accept it ends the search,
            // coming to the front so that the user sees where it goes on.
            m_mainView->setCurrentIndex(int(i));  // the tabs are held in the order shown
            return true;
        }
    return false;
}

void MainWindow::offerRecovery(const QStringList& folders,
                               const std::function<run::RecoveryChoice(const QString&, bool)>& choose,
                               std::function<void(int)> finished) {
    // The callbacks are copied into the offer because the questions are asked after this function
    // has returned.
    auto offer = std::make_shared<RecoveryOffer>();
    offer->choose = choose;
    offer->finished = std::move(finished);
    // Reading every record and journal (a week-long run's has millions of lines) would
    // hold the window: it is done on the recovery thread, the questions come back here.
    const auto say = queuedToLogs();
    // Taken before the task is queued, so the time handed to the search is that of the request,
    // however long the task waits for its turn.
    const QDateTime now = QDateTime::currentDateTime();
    m_recoveries.start(QRunnable::create([this, offer, folders, say, now] {
        offer->runs = run::runsToOffer(folders, say, traceToLog, now);
        QMetaObject::invokeMethod(
            this, [this, offer] { askAboutNextRun(offer); }, Qt::QueuedConnection);
    }));
}

// With three runs answered Write, Later and Resume, the first call queues the writing and returns
// with `next` at 1. Once written completely, `done` is 1 and the loop goes on: Later adds nothing,
// an accepted Resume makes it 2, and `finished` hears 2.
void MainWindow::askAboutNextRun(const std::shared_ptr<RecoveryOffer>& offer) {
    const auto say = queuedToLogs();
    while (offer->next < offer->runs.size()) {
        // Advanced before the question, so the call that continues after a write begins with the
        // following run instead of asking about this one again.
        run::OfferedRun& offered = offer->runs[offer->next++];
        const run::RecoveryChoice choice = offer->choose(offered.text, offered.canResume);
        if (choice == run::RecoveryChoice::WriteResults) {
            m_mainView->addTextToAll(QStringLiteral("Writing the results of %1 from its journal...")
                                         .arg(offered.run.record.toHtmlEscaped()));
            // The task takes its own copy of the run. Its count is added in the queued call, which
            // keeps `done` on one thread, and an incomplete recovery adds 0 but still moves on to
            // the next run.
            m_recoveries.start(QRunnable::create([this, offer, found = offered.run, say] {
                const bool complete = run::recoverAndSay(found, say, traceToLog);
                QMetaObject::invokeMethod(
                    this,
                    [this, offer, complete] {
                        offer->done += complete ? 1 : 0;
                        askAboutNextRun(offer);
                    },
                    Qt::QueuedConnection);
            }));
            return;
        }
        // A Resume answer for a run that cannot go on is treated like Later. A resumed run does
        // not hold up the loop: the next question follows at once.
        if (choice == run::RecoveryChoice::Resume && offered.canResume &&
            run::resumeOrSay(
                offered, [this](run::Resumption& from) { return resumeInTab(from); }, say))
            ++offer->done;
    }
    // Also reached when no interrupted run was found; `finished` then hears 0.
    if (offer->finished) offer->finished(offer->done);
}

// Asks at most one question: a running measurement takes precedence, and unsaved data is then not
// mentioned separately. An asterisk in a tab's title is what counts as unsaved.
void MainWindow::closeEvent(QCloseEvent* event) {
    bool unsaved = false;
    for (const QString& title : m_mainView->getTabTitles())
        unsaved = unsaved || title.contains(QLatin1Char('*'));

    // A run counts as running until its tab has taken its end; the pool's thread may
    // still be returning from the finished run for a moment after that.
    bool running = false;
    for (const MeasurementPresenter* tab : m_tabs) running = running || (tab && tab->isRunning());

    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (running) {
        answer = QMessageBox::question(this, QStringLiteral("Close?"),
                                       QStringLiteral("Measurement is still running, close anyway?"),
                                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    } else if (unsaved) {
        answer = QMessageBox::question(this, QStringLiteral("Unsaved Data"),
                                       QStringLiteral("There is unsaved data, close anyway?"),
                                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    } else {
        writeWindowConfig();
        m_menu->closeChildWindows();
        event->accept();
        return;
    }

    // Anything but an explicit Yes keeps the window open, and nothing has been stored or stopped
    // by then.
    if (answer != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    writeWindowConfig();
    // All tabs are told to stop before the wait below; otherwise the wait could last until a long
    // run ended by itself.
    for (MeasurementPresenter* tab : m_tabs) {
        if (tab) tab->stopMeasurement();
    }
    // Blocks the window's thread, so queued signals from the ending run are not handled meanwhile.
    // A measurement that waited here for an answer from the window would never finish.
    m_pool.waitForDone();
    m_menu->closeChildWindows();
    event->accept();
}

}  // namespace sunvexa
