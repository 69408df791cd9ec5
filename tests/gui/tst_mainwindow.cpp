// The main window: identity, tabs, window settings, start lockout, discovery for all
// tabs, unsaved markers and the closing questions.
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenuBar>
#include <QRunnable>
#include <QSemaphore>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtTest>
#include <functional>

#include "base/Defaults.h"
#include "gui/MainWindow.h"
#include "presenters/MeasurementPresenter.h"
#include "presenters/MenuBarPresenter.h"
#include "run/RunRecovery.h"
#include "run/RunResume.h"
#include "support/file_support.h"
#include "support/gui_support.h"
#include "support/http_support.h"
#include "support/journal_support.h"
#include "ui/TavrinRC.h"
#include "ui/TavrinWidgets.h"
#include "views/MainView.h"
#include "views/MenuBarView.h"

using namespace sunvexa;
using sunvexa::test::answerNextMessageBox;

Q_LOGGING_CATEGORY(lcFake, "tests.FakePresenter")

namespace {

// Tracking points in the journal of the offer's tests: a replay of many event-loop turns.
constexpr int kLongJournal = 40000;

// A pool task that runs until released (a measurement that is still running).
class HeldTask : public QRunnable {
public:
    explicit HeldTask(QSemaphore* release) : m_release(release) {}
    void run() override { m_release->tryAcquire(1, 20000); }

private:
    QSemaphore* m_release;
};

}  // namespace

// A tab presenter that records what the window asks of it.
class FakePresenter : public MeasurementPresenter {
    Q_OBJECT
public:
    explicit FakePresenter(QObject* parent)
        : MeasurementPresenter(nullptr, nullptr, nullptr, ProfileTab::lifetime(), &lcFake, parent) {}
    void setEnabled(bool enabled) override { this->enabled << enabled; }
    void stopMeasurement() override {
        ++stops;
        if (onStop) onStop();
    }
    void setDeviceAddresses(const DeviceMap& map) override { devices << map; }
    void setRiserID(int id) override { riserIds << id; }
    void loadSettings(const QString& name) override { loaded << name; }
    bool isRunning() const override { return running; }

    bool running = false;
    QList<bool> enabled;
    int stops = 0;
    QList<DeviceMap> devices;
    QList<int> riserIds;
    QStringList loaded;
    std::function<void()> onStop;
};

// A tab presenter that does nothing of its own: the window needs no edit for it.
class PlainPresenter : public MeasurementPresenter {
    Q_OBJECT
public:
    explicit PlainPresenter(QObject* parent)
        : MeasurementPresenter(nullptr, nullptr, nullptr, ProfileTab::lifetime(), &lcFake, parent) {}
    void setEnabled(bool) override {}
    void stopMeasurement() override {}
    void setDeviceAddresses(const DeviceMap&) override {}
    void setRiserID(int) override {}
    void loadSettings(const QString&) override {}
};

class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<test::IsolatedSettings> m_settings;
    DeviceMap m_devices;
    int m_discoveries = 0;
    QStringList m_riserQueries;
    QSemaphore m_release;
    std::vector<FakePresenter*> m_presenters;  // of the window under test, in tab order

    MainWindow::Hooks hooks() {
        MainWindow::Hooks h;
        h.findSMUs = [this] {
            ++m_discoveries;
            return m_devices;
        };
        h.getSmartRiserID = [this](const QString& address) {
            m_riserQueries << address;
            return 67;
        };
        h.buildTabs = [this](MainView&, QThreadPool&, QObject* owner) {
            m_presenters.clear();
            std::array<MeasurementPresenter*, 4> tabs;
            for (MeasurementPresenter*& tab : tabs) {
                auto* p = new FakePresenter(owner);
                // Stopping releases the held measurement, as an engine ends at its next check.
                p->onStop = [this] { m_release.release(); };
                m_presenters.push_back(p);
                tab = p;
            }
            return tabs;
        };
        return h;
    }

private slots:
    void initTestCase() {
        rc::registerResources();
        qApp->setStyleSheet(rc::styleSheet());
        m_settings = std::make_unique<test::IsolatedSettings>();
    }

    void init() {
        m_settings->clear();
        m_devices.clear();
        m_discoveries = 0;
        m_riserQueries.clear();
        m_release.tryAcquire(m_release.available());
    }

    void identityTabsAndFirstStart() {
        MainWindow w(hooks());
        QCOMPARE(w.windowTitle(), QStringLiteral("Tavrin Sunvexa 2.3.0"));
        QVERIFY(!w.windowIcon().isNull());
        QCOMPARE(w.minimumSize(), QSize(1440, 960));
        QCOMPARE(w.mainView()->getTabTitles(),
                 (QStringList{"&Characterisation", "&Lifetime", "&Max Power Point", "&Stabilised Current"}));
        QVERIFY(w.isVisible());
        QVERIFY(w.isMaximized());
        QCOMPARE(w.mainView()->currentIndex(), 0);
        QTRY_COMPARE(m_discoveries, 1);
        for (FakePresenter* p : m_presenters) QCOMPARE(p->loaded, QStringList{"Last Used"});

        // Alt+M is the mnemonic of the third tab.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_M, Qt::AltModifier);
        QCOMPARE(w.mainView()->currentIndex(), 2);

        const QStringList menus = [&] {
            QStringList t;
            for (QAction* a : w.menuBar()->actions()) t << a->text();
            return t;
        }();
        QCOMPARE(menus.mid(0, 2), (QStringList{"&File", "&Help"}));
    }

    void storedGeometryAndTabAreRestored() {
        {
            QSettings s;
            s.beginGroup(QStringLiteral("MainWindow"));
            s.setValue(QStringLiteral("maximised"), false);
            s.setValue(QStringLiteral("pos"), QPoint(30, 40));
            s.setValue(QStringLiteral("geometry"), QRect(35, 60, 1500, 1000));
            s.setValue(QStringLiteral("active_tab"), 3);
        }
        MainWindow w(hooks());
        QVERIFY(!w.isMaximized());
        QCOMPARE(w.geometry(), QRect(35, 60, 1500, 1000));
        QCOMPARE(w.mainView()->currentIndex(), 3);
    }

    void closingStoresStateAndAsksNothingWhenIdle() {
        auto w = std::make_unique<MainWindow>(hooks());
        w->showNormal();
        w->setGeometry(QRect(20, 30, 1450, 970));
        w->mainView()->setCurrentIndex(1);
        // A question would be modal, so asked and answered inside close(); the watch takes
        // its one look at the first event-loop turn and ends.
        auto seen = answerNextMessageBox(QMessageBox::No, 0);
        QVERIFY(w->close());
        QTRY_VERIFY(seen->done);
        QVERIFY(!seen->seen);
        QSettings s;
        QCOMPARE(s.value(QStringLiteral("MainWindow/maximised")).toString(), QStringLiteral("false"));
        QCOMPARE(s.value(QStringLiteral("MainWindow/geometry")).toRect(), QRect(20, 30, 1450, 970));
        QCOMPARE(s.value(QStringLiteral("MainWindow/active_tab")).toInt(), 1);
        QVERIFY(s.contains(QStringLiteral("MainWindow/pos")));
        QCOMPARE(s.value(QStringLiteral("presenters.MenuBarPresenter/update_on_startup")).toInt(), 0);
    }

    void unsavedMarkersFollowPresenters() {
        MainWindow w(hooks());
        emit m_presenters[0]->unsaved_signal();
        emit m_presenters[3]->unsaved_signal();
        QCOMPARE(w.mainView()->getTabTitles(), (QStringList{"&Characterisation*", "&Lifetime",
                                                            "&Max Power Point", "&Stabilised Current*"}));
        emit m_presenters[0]->saved_signal();
        QCOMPARE(w.mainView()->getTabTitles().at(0), QStringLiteral("&Characterisation"));
    }

    void presenterWithoutUnsavedSignalsIsWired() {
        MainWindow::Hooks h = hooks();
        auto build = h.buildTabs;
        PlainPresenter* plain = nullptr;
        h.buildTabs = [&](MainView& view, QThreadPool& pool, QObject* owner) {
            auto tabs = build(view, pool, owner);
            plain = new PlainPresenter(owner);
            tabs[1] = plain;
            return tabs;
        };
        MainWindow w(h);
        emit plain->start_signal();
        QCOMPARE(m_presenters[0]->enabled, QList<bool>{false});
        emit plain->refresh_signal();
        QTRY_COMPARE(m_discoveries, 2);
    }

    void unsavedDataAsksBeforeClosing() {
        MainWindow w(hooks());
        w.mainView()->setUnsaved(MainView::JVTab, true);
        auto seen = answerNextMessageBox(QMessageBox::No);
        QVERIFY(!w.close());
        QVERIFY(seen->seen);
        QCOMPARE(seen->title, QStringLiteral("Unsaved Data"));
        QCOMPARE(seen->text, QStringLiteral("There is unsaved data, close anyway?"));
        QVERIFY(w.isVisible());
        QVERIFY(!QSettings().contains(QStringLiteral("MainWindow/maximised")));  // nothing stored on No

        seen = answerNextMessageBox(QMessageBox::Yes);
        QVERIFY(w.close());
        QVERIFY(seen->seen);
        QVERIFY(QSettings().contains(QStringLiteral("MainWindow/maximised")));
        for (FakePresenter* p : m_presenters) QCOMPARE(p->stops, 1);  // every presenter was asked to stop
    }

    void runningMeasurementAsksCloseFirstAndStopsOnYes() {
        MainWindow w(hooks());
        w.mainView()->setUnsaved(MainView::JVTab, true);  // the running question wins over the unsaved one
        w.threadPool()->start(new HeldTask(&m_release));
        QTRY_VERIFY(w.threadPool()->activeThreadCount() > 0);
        // A pool thread still returning from a run its tab has already ended is not a
        // running measurement.
        auto seen = answerNextMessageBox(QMessageBox::No);
        QVERIFY(!w.close());
        QCOMPARE(seen->title, QStringLiteral("Unsaved Data"));
        m_presenters[1]->running = true;

        seen = answerNextMessageBox(QMessageBox::No);
        QVERIFY(!w.close());
        QCOMPARE(seen->title, QStringLiteral("Close?"));
        QCOMPARE(seen->text, QStringLiteral("Measurement is still running, close anyway?"));
        QCOMPARE(w.threadPool()->activeThreadCount(), 1);  // still running
        for (FakePresenter* p : m_presenters) QCOMPARE(p->stops, 0);
        QVERIFY(!QSettings().contains(QStringLiteral("MainWindow/maximised")));

        seen = answerNextMessageBox(QMessageBox::Yes);
        QVERIFY(w.close());
        QCOMPARE(seen->title, QStringLiteral("Close?"));
        QCOMPARE(w.threadPool()->activeThreadCount(), 0);  // waited for the run to end
        QVERIFY(QSettings().contains(QStringLiteral("MainWindow/maximised")));
    }

    void startLocksEveryTabUntilFinish() {
        MainWindow w(hooks());
        emit m_presenters[2]->start_signal();
        for (FakePresenter* p : m_presenters) QCOMPARE(p->enabled, QList<bool>{false});
        emit m_presenters[2]->finish_signal();
        for (FakePresenter* p : m_presenters) QCOMPARE(p->enabled, (QList<bool>{false, true}));
    }

    // A tab's progress: the status bar line, and the percentage in the window title only
    // while its run goes on.
    void progressInTitleAndStatusBar() {
        MainWindow w(hooks());
        const QString title = w.windowTitle();
        const QString line = QStringLiteral("42 % — Elapsed 0:25:12, 0:34:48 left, ends at 17:48");
        emit m_presenters[1]->progress_signal(42, line, true);
        QCOMPARE(w.windowTitle(), QStringLiteral("Lifetime 42 % — ") + title);
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("Lifetime: ") + line);

        // Not known yet: the tab's name without a percentage.
        emit m_presenters[3]->progress_signal(-1, QStringLiteral("Elapsed 0:00:03"), true);
        QCOMPARE(w.windowTitle(), QStringLiteral("Stabilised Current — ") + title);

        // The run's last signal restores the title and leaves its line in the status bar.
        emit m_presenters[3]->progress_signal(100, QStringLiteral("100 % — Elapsed 0:31:00"), false);
        QCOMPARE(w.windowTitle(), title);
        QCOMPARE(w.statusBar()->currentMessage(),
                 QStringLiteral("Stabilised Current: 100 % — Elapsed 0:31:00"));

        // A run that ends through finish_signal alone (a refused start) restores it too.
        emit m_presenters[0]->progress_signal(3, QStringLiteral("3 % — Elapsed 0:00:01"), true);
        emit m_presenters[0]->finish_signal();
        QCOMPARE(w.windowTitle(), title);
    }

    void discoveryAndRiserServeAllTabs() {
        m_devices = {{3, QStringLiteral("COM3")}};
        MainWindow w(hooks());
        QTRY_COMPARE(m_presenters[0]->devices.size(), 1);
        QCOMPARE(m_discoveries, 1);  // once at start
        for (FakePresenter* p : m_presenters) QCOMPARE(p->devices, QList<DeviceMap>{m_devices});

        m_devices = {{1, QStringLiteral("192.168.0.7")}, {2, QStringLiteral("COM4")}};
        emit m_presenters[1]->refresh_signal();  // one refresh from any tab
        QTRY_COMPARE(m_presenters[0]->devices.size(), 2);
        QCOMPARE(m_discoveries, 2);
        for (FakePresenter* p : m_presenters) QCOMPARE(p->devices.last(), m_devices);

        emit m_presenters[3]->riser_signal(QStringLiteral("COM4"));
        QTRY_COMPARE(m_presenters[0]->riserIds.size(), 1);
        QCOMPARE(m_riserQueries, QStringList{"COM4"});
        for (FakePresenter* p : m_presenters) QCOMPARE(p->riserIds, QList<int>{67});  // whichever tab asked

        // The menu's search runs discovery too; an empty result reaches every tab.
        m_devices.clear();
        w.menuBarPresenter()->view()->search_action->trigger();
        QTRY_COMPARE(m_presenters[0]->devices.size(), 3);
        QCOMPARE(m_discoveries, 3);
        for (FakePresenter* p : m_presenters) QVERIFY(p->devices.last().isEmpty());
        for (MessageText* log : w.mainView()->messageLogs())
            QVERIFY(log->toPlainText().contains(QStringLiteral("No test systems found")));
    }

    // A search or riser query that takes long leaves the window answering input, and an
    // instrument whose riser does not answer is named in every tab's log.
    void lookupsRunOffTheInterfaceThread() {
        QSemaphore release;
        MainWindow::Hooks h = hooks();
        h.discoverAtStart = false;
        h.findSMUs = [&release] {
            release.tryAcquire(1, 10000);
            return DeviceMap{{1, QStringLiteral("127.0.0.2")}};
        };
        h.getSmartRiserID = [](const QString&) { return 0; };
        MainWindow w(h);
        QElapsedTimer answered;
        answered.start();
        w.getDeviceAddresses();
        QVERIFY(answered.elapsed() < 5000);  // returned without waiting for the search
        QVERIFY(m_presenters[0]->devices.isEmpty());
        release.release();
        QTRY_COMPARE(m_presenters[0]->devices.size(), 1);

        emit m_presenters[0]->riser_signal(QStringLiteral("127.0.0.2"));
        QTRY_COMPARE(m_presenters[2]->riserIds, QList<int>{0});
        for (MessageText* log : w.mainView()->messageLogs())
            QVERIFY(log->toPlainText().contains(QStringLiteral("No riser board answered at 127.0.0.2")));
    }

    void centredPositionUsesSizeHintAndAvailableArea() {
        MainWindow w(hooks());
        const QRect area = w.screen()->availableGeometry();
        const QSize hint = w.sizeHint();
        QCOMPARE(w.centreWindow(), QPoint(int(area.width() / 2.0 - hint.width() / 2.0),
                                          int(area.height() / 2.0 - hint.height() / 2.0)));
    }

    void updateOutcomesReachEveryLog() {
        MainWindow w(hooks());
        w.mainView()->updateAvailable(QStringLiteral("2.4.0"));
        w.mainView()->noUpdateAvailable();
        const auto logs = w.mainView()->messageLogs();
        QCOMPARE(logs.size(), 4);
        for (MessageText* log : logs) {
            QVERIFY(log->toPlainText().contains(
                QStringLiteral("Version 2.4.0 available, click to visit the downloads page")));
            QVERIFY(log->toHtml().contains(QStringLiteral("href=")));
            QVERIFY(log->toPlainText().contains(QStringLiteral("Software is up to date")));
        }
    }

    // The check runs without blocking; its outcome is one line in each tab's log, in
    // tab order, for each of the three outcomes.
    void updateCheckReportsInEveryLog() {
        QTemporaryDir certificates;
        const auto certificate = test::TestCertificate::make(certificates.path());
        QVERIFY2(certificate, "the openssl command could not make a test certificate");
        test::LocalHttpServer server;
        QVERIFY(server.start(certificate));
        update::UpdateCheckOptions options;
        options.url = server.url();
        options.caFile = certificate->certificateFile;
        MainWindow::Hooks h = hooks();
        h.checkForUpdates = [&options](MainWindow& window) { window.startUpdateCheck(options); };
        h.discoverAtStart = false;  // its "No test systems found" would interleave with the lines
        MainWindow w(h);
        const auto logs = w.mainView()->messageLogs();
        QCOMPARE(logs.size(), 4);
        QList<int> order;
        for (int i = 0; i < logs.size(); ++i)
            connect(logs[i], &QTextEdit::textChanged, this, [&order, i] {
                if (order.isEmpty() || order.last() != i) order << i;  // one line may change the text twice
            });

        const QString link = QStringLiteral("Version 2.4.0 available, click to visit the downloads page");
        const QString error = QStringLiteral("Error: Unable to check if software update is available");
        const std::vector<std::tuple<int, QByteArray, QString>> cases = {
            {200, "2.4.0", link}, {200, "2.3.0", "Software is up to date"}, {404, "2.4.0", error}};
        for (const auto& [status, body, line] : cases) {
            server.setResponse(status, body);
            order.clear();
            w.checkForUpdates();
            QVERIFY(order.isEmpty());  // nothing yet: the answer comes from the event loop
            QTRY_COMPARE_WITH_TIMEOUT(order.size(), 4, 15000);
            QCOMPARE(order, (QList<int>{0, 1, 2, 3}));
            for (MessageText* log : logs) {
                const QString last = log->toPlainText().split(QLatin1Char('\n')).last();
                QVERIFY2(last.endsWith(line), qPrintable(last));
            }
        }
        // The link is the configured downloads page (a setting the test environment may
        // point at loopback).
        const QString page = QUrl(Defaults::downloadPage()).toString(QUrl::FullyEncoded).toHtmlEscaped();
        QVERIFY2(logs.first()->toHtml().contains(QStringLiteral("href=\"") + page + QLatin1Char('"')),
                 qPrintable(page));
    }

    // "Check for updates on startup" stored at closing makes the next start check before
    // any profile is loaded.
    void startupOptionChecksBeforeProfilesLoad() {
        {
            MainWindow w(hooks());
            w.menuBarPresenter()->setUpdateOnStartup(true);
            QVERIFY(w.close());
        }
        QCOMPARE(QSettings().value(QStringLiteral("presenters.MenuBarPresenter/update_on_startup")).toInt(),
                 1);
        MainWindow::Hooks h = hooks();
        QList<int> profilesLoadedAtCheck;
        h.checkForUpdates = [&](MainWindow&) {
            int loaded = 0;
            for (FakePresenter* p : m_presenters) loaded += p->loaded.size();
            profilesLoadedAtCheck << loaded;
        };
        {
            MainWindow w(h);
            QCOMPARE(profilesLoadedAtCheck, QList<int>{0});
            QVERIFY(w.menuBarPresenter()->getUpdateOnStartup() == 1);
            w.menuBarPresenter()->setUpdateOnStartup(false);
            QVERIFY(w.close());
        }
        MainWindow again(h);
        QCOMPARE(profilesLoadedAtCheck.size(), 1);  // unchecked: no check at this start
    }

    // The start-up offer of a long interrupted run (its replay tens of thousands of lines):
    // the journal is read and the results written on the recovery thread, so the window's
    // event loop turns meanwhile; the question is asked on the interface thread; the files
    // and record are those the command line's recovery writes.
    void theOfferWritesResultsWhileTheWindowAnswers() {
        QTemporaryDir dir;
        const QString offered = dir.filePath("offered"), alone = dir.filePath("alone");
        testsupport::leaveInterruptedTrackingRun(offered, kLongJournal);
        testsupport::copyRunFolder(offered, alone);
        MainWindow::Hooks h = hooks();
        h.discoverAtStart = false;
        MainWindow w(h);
        QObject context;  // takes the chain of turns below with it
        QStringList asked;
        bool onInterfaceThread = true, writing = false;
        int turns = 0, done = -1, turnsAtTheEnd = -1;
        std::function<void()> turn = [&] {
            if (!writing) return;
            ++turns;
            QMetaObject::invokeMethod(&context, turn, Qt::QueuedConnection);
        };
        w.offerRecovery(
            {offered},
            [&](const QString& text, bool) {
                asked << text;
                onInterfaceThread = onInterfaceThread && QThread::currentThread() == qApp->thread();
                writing = true;
                // Posted before the writing begins: handled before its end only when the
                // interface thread is not the one writing.
                QMetaObject::invokeMethod(&context, turn, Qt::QueuedConnection);
                return run::RecoveryChoice::WriteResults;
            },
            [&](int recovered) {
                done = recovered;
                writing = false;
                turnsAtTheEnd = turns;
            });
        QVERIFY(asked.isEmpty());  // the records and journal are read first, off this thread
        QTRY_COMPARE_WITH_TIMEOUT(done, 1, 120000);
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked[0].contains(QStringLiteral("cell Run.json (max-power-point, started ")));
        QVERIFY(onInterfaceThread);
        QVERIFY(turnsAtTheEnd > 0);
        qInfo("%d event-loop turns while the results were written", turnsAtTheEnd);
        for (MessageText* log : w.mainView()->messageLogs()) {
            const QString said = log->toPlainText();
            const int writingAt = said.indexOf(QStringLiteral("Writing the results of ")),
                      recoveredAt = said.indexOf(QStringLiteral("Recovered "));
            QVERIFY2(writingAt >= 0 && recoveredAt > writingAt, qPrintable(said));
        }

        const auto runs = run::findInterruptedRuns(alone);
        QCOMPARE(int(runs.size()), 1);
        QVERIFY(run::recoverRun(runs[0], [](const QString&, bool) {}, {}).complete);
        QCOMPARE(testsupport::filesBelow(offered), testsupport::filesBelow(alone));
        for (const QString& name : testsupport::filesBelow(offered)) {
            QByteArray bytes = testsupport::readFileBytes(QDir(offered).filePath(name));
            bytes.replace(offered.toUtf8(), alone.toUtf8());
            const QByteArray expected = testsupport::readFileBytes(QDir(alone).filePath(name));
            if (!name.endsWith(QLatin1String("Run.json"))) {
                QVERIFY2(bytes == expected, qPrintable(name));
                continue;
            }
            // The record says when its files were written: that moment aside, the same.
            QJsonObject record = QJsonDocument::fromJson(bytes).object(),
                        reference = QJsonDocument::fromJson(expected).object();
            QCOMPARE(record["ending"].toObject()["status"].toString(), QStringLiteral("interrupted"));
            for (QJsonObject* r : {&record, &reference}) {
                QJsonObject ending = (*r)["ending"].toObject();
                ending.remove(QStringLiteral("message"));
                r->insert(QStringLiteral("ending"), ending);
            }
            QCOMPARE(record, reference);
        }
    }

    // Closing the window while a run's results are written lets them finish: the record is
    // replaced whole and the files hold every point.
    void closingWhileResultsAreWrittenLetsThemFinish() {
        QTemporaryDir dir;
        testsupport::leaveInterruptedTrackingRun(dir.path(), kLongJournal);
        MainWindow::Hooks h = hooks();
        h.discoverAtStart = false;
        auto* w = new MainWindow(h);
        QObject context;
        bool closed = false;
        w->offerRecovery({dir.path()}, [&](const QString&, bool) {
            // At the next turn of the event loop, while the results are written.
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    closed = w->close();
                    delete w;
                },
                Qt::QueuedConnection);
            return run::RecoveryChoice::WriteResults;
        });
        QTRY_VERIFY_WITH_TIMEOUT(closed, 120000);
        QVERIFY(run::findInterruptedRuns(dir.path()).empty());
        const QJsonObject record =
            QJsonDocument::fromJson(testsupport::readFileBytes(QDir(dir.path()).filePath("cell Run.json")))
                .object();
        QCOMPARE(record["ending"].toObject()["status"].toString(), QStringLiteral("interrupted"));
        QCOMPARE(testsupport::readFileBytes(QDir(dir.path()).filePath("cell Pixel 3.csv")).count('\n'),
                 kLongJournal + 1);
    }

    // Writes a picture of the window with its real tabs when SUNVEXA_SCREENSHOT names a
    // file (a look by hand, not a check).
    void screenshotOnRequest() {
        const QString path = qEnvironmentVariable("SUNVEXA_SCREENSHOT");
        if (path.isEmpty()) QSKIP("set SUNVEXA_SCREENSHOT to write a picture of the window");
        MainWindow::Hooks h = MainWindow::defaultHooks();
        h.findSMUs = [] { return DeviceMap{{1, QStringLiteral("127.0.0.1")}}; };
        h.getSmartRiserID = [](const QString&) { return 67; };
        MainWindow w(h);
        w.showNormal();
        w.setGeometry(0, 0, 1440, 960);
        w.mainView()->messageLogs().first()->addText(QStringLiteral("No device holder detected."), "r");
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCoreApplication::processEvents();  // pending layout and paint requests
        QVERIFY(w.grab().save(path));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
