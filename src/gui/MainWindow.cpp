#include "gui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>

#include "base/Defaults.h"
#include "gui/Discovery.h"
#include "gui/GuiLogging.h"
#include "gui/PlaceholderTabs.h"
#include "gui/ShellMenuBar.h"
#include "presenters/JVPresenter.h"
#include "presenters/MaxPowerPointPresenter.h"
#include "ui/TavrinRC.h"
#include "views/MainView.h"

namespace sunvexa {

namespace {
const QString kGroup = QStringLiteral("MainWindow");

bool hasSignal(const QObject* object, const char* signature) {
    return object->metaObject()->indexOfSignal(signature) >= 0;
}
}  // namespace

MainWindow::Hooks MainWindow::defaultHooks() {
    Hooks hooks;
    hooks.buildTabs = [](MainView& view, QThreadPool& pool, QObject* owner) {
        std::array<MeasurementTab, 4> tabs = buildPlaceholderTabs(view, pool, owner);
        tabs[MainView::JVTab] = makeMeasurementTab(new JVPresenter(
            view.jv_view, std::make_unique<models::JVModel>(kestrune::defaultInstrumentContext()), &pool,
            owner));
        tabs[MainView::MPPTTab] = makeMeasurementTab(new MaxPowerPointPresenter(
            view.mppt_view,
            std::make_unique<models::MaxPowerPointModel>(kestrune::defaultInstrumentContext()), &pool,
            owner));
        return tabs;
    };
    hooks.findSMUs = discoverInstruments;
    hooks.getSmartRiserID = identifyRiser;
    return hooks;
}

MainWindow::MainWindow(Hooks hooks, QWidget* parent) : QMainWindow(parent), m_hooks(std::move(hooks)) {
    rc::registerResources();
    m_mainView = new MainView;
    m_menu = new ShellMenuBar(this);
    if (m_hooks.buildTabs) m_tabs = m_hooks.buildTabs(*m_mainView, m_pool, this);
    connectSignals();
    initUI();
    for (const MeasurementTab& tab : m_tabs) {
        if (tab.loadSettings) tab.loadSettings(QStringLiteral("Last Used"));
    }
    if (m_hooks.discoverAtStart) getDeviceAddresses();
}

MainWindow::~MainWindow() { m_pool.waitForDone(); }

void MainWindow::initUI() {
    setWindowTitle(QStringLiteral("Tavrin ") + Defaults::APPLICATION_NAME + QLatin1Char(' ') +
                   Defaults::PROGRAM_VERSION);
    setWindowIcon(QIcon(QStringLiteral(":/tavrin-icon")));
    setCentralWidget(m_mainView);
    setMenuBar(m_menu->view());
    setMinimumSize(1440, 960);
    readWindowConfig();
}

void MainWindow::connectSignals() {
    connect(m_menu, &ShellMenuBar::search_signal, this, &MainWindow::getDeviceAddresses);
    connect(m_menu, &ShellMenuBar::exit_signal, qApp, &QApplication::closeAllWindows);
    connect(m_menu, &ShellMenuBar::update_signal, this, &MainWindow::checkForUpdates);

    // Unsaved markers of tab i, when its presenter has the signals.
    static const char* const unsavedSlots[] = {SLOT(setJVUnsaved()), SLOT(setLifetimeUnsaved()),
                                               SLOT(setMPPTUnsaved()), SLOT(setStabilisedUnsaved())};
    static const char* const savedSlots[] = {SLOT(setJVSaved()), SLOT(setLifetimeSaved()),
                                             SLOT(setMPPTSaved()), SLOT(setStabilisedSaved())};
    for (std::size_t i = 0; i < m_tabs.size(); ++i) {
        QObject* presenter = m_tabs[i].presenter;
        if (!presenter) continue;
        connect(presenter, SIGNAL(start_signal()), this, SLOT(measurementStarted()));
        connect(presenter, SIGNAL(finish_signal()), this, SLOT(measurementFinished()));
        connect(presenter, SIGNAL(refresh_signal()), this, SLOT(getDeviceAddresses()));
        connect(presenter, SIGNAL(riser_signal(QString)), this, SLOT(getRiserID(QString)));
        if (hasSignal(presenter, "unsaved_signal()"))
            connect(presenter, SIGNAL(unsaved_signal()), m_mainView, unsavedSlots[i]);
        if (hasSignal(presenter, "saved_signal()"))
            connect(presenter, SIGNAL(saved_signal()), m_mainView, savedSlots[i]);
    }
}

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
    if (settings.value(QStringLiteral("maximised"), QStringLiteral("true")).toString() ==
        QLatin1String("true")) {
        showMaximized();
    } else {
        move(settings.value(QStringLiteral("pos"), centreWindow()).toPoint());
        const QVariant geometry = settings.value(QStringLiteral("geometry"));
        if (geometry.isValid()) setGeometry(geometry.toRect());
        show();
    }
    settings.endGroup();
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

void MainWindow::measurementStarted() {
    for (const MeasurementTab& tab : m_tabs) {
        if (tab.setEnabled) tab.setEnabled(false);
    }
}

void MainWindow::measurementFinished() {
    for (const MeasurementTab& tab : m_tabs) {
        if (tab.setEnabled) tab.setEnabled(true);
    }
}

void MainWindow::getDeviceAddresses() {
    const DeviceMap devices = m_hooks.findSMUs ? m_hooks.findSMUs() : DeviceMap();
    qCInfo(lcGui).noquote() << QStringLiteral("Found %1 instrument(s)").arg(devices.size());
    for (const MeasurementTab& tab : m_tabs) {
        if (tab.setDeviceAddresses) tab.setDeviceAddresses(devices);
    }
}

void MainWindow::getRiserID(const QString& address) {
    const int riserId = m_hooks.getSmartRiserID ? m_hooks.getSmartRiserID(address) : 0;
    for (const MeasurementTab& tab : m_tabs) {
        if (tab.setRiserID) tab.setRiserID(riserId);
    }
}

void MainWindow::checkForUpdates() {
    if (m_hooks.checkForUpdates) m_hooks.checkForUpdates(*this);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    bool unsaved = false;
    for (const QString& title : m_mainView->getTabTitles())
        unsaved = unsaved || title.contains(QLatin1Char('*'));

    QMessageBox::StandardButton answer = QMessageBox::NoButton;
    if (m_pool.activeThreadCount() > 0) {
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

    if (answer != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    writeWindowConfig();
    for (const MeasurementTab& tab : m_tabs) {
        if (tab.stopMeasurement) tab.stopMeasurement();
    }
    m_pool.waitForDone();
    m_menu->closeChildWindows();
    event->accept();
}

}  // namespace sunvexa
