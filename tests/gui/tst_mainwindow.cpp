// The main window: identity, tabs, window settings, start lockout, discovery for all
// tabs, unsaved markers and the closing questions.
#include "gui_support.h"

#include "gui/MainWindow.h"
#include "gui/PlaceholderTabs.h"
#include "gui/ShellMenuBar.h"
#include "util/ui/TavrinRC.h"
#include "util/ui/TavrinWidgets.h"
#include "views/MainView.h"

#include <QApplication>
#include <QMenuBar>
#include <QRunnable>
#include <QSemaphore>
#include <QSettings>
#include <QTabBar>
#include <QtTest>

#include <atomic>

using namespace sunvexa;
using sunvexa::test::answerNextMessageBox;

namespace {

// A pool task that runs until released (a measurement that is still running).
class HeldTask : public QRunnable {
public:
    explicit HeldTask(QSemaphore* release) : m_release(release) {}
    void run() override { m_release->tryAcquire(1, 20000); }

private:
    QSemaphore* m_release;
};

std::vector<PlaceholderView*> views(MainWindow& w) {
    MainView* v = w.mainView();
    return {v->jv_view, v->lifetime_view, v->mppt_view, v->stabilised_view};
}

PlaceholderPresenter* presenter(MainWindow& w, int tab) {
    return qobject_cast<PlaceholderPresenter*>(w.tabs()[std::size_t(tab)].presenter);
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<test::IsolatedSettings> m_settings;
    DeviceMap m_devices;
    int m_discoveries = 0;
    QStringList m_riserQueries;
    QSemaphore m_release;
    std::atomic<int> m_stops{0};

    MainWindow::Hooks hooks() {
        MainWindow::Hooks h = MainWindow::defaultHooks();
        h.findSMUs = [this] {
            ++m_discoveries;
            return m_devices;
        };
        h.getSmartRiserID = [this](const QString& address) {
            m_riserQueries << address;
            return 67;
        };
        // Stopping releases the held measurement, as an engine ends at its next check.
        auto build = h.buildTabs;
        h.buildTabs = [this, build](MainView& view, QThreadPool& pool, QObject* owner) {
            auto tabs = build(view, pool, owner);
            for (MeasurementTab& tab : tabs) {
                tab.stopMeasurement = [this] {
                    if (++m_stops == 1) m_release.release();
                };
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
        m_stops = 0;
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
        QCOMPARE(m_discoveries, 1);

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
        auto seen = answerNextMessageBox(QMessageBox::No, 300);
        QVERIFY(w->close());
        QTest::qWait(350);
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
        emit presenter(w, 0)->unsaved_signal();
        emit presenter(w, 3)->unsaved_signal();
        QCOMPARE(w.mainView()->getTabTitles(),
                 (QStringList{"&Characterisation*", "&Lifetime", "&Max Power Point", "&Stabilised Current*"}));
        emit presenter(w, 0)->saved_signal();
        QCOMPARE(w.mainView()->getTabTitles().at(0), QStringLiteral("&Characterisation"));
    }

    void unsavedDataAsksBeforeClosing() {
        MainWindow w(hooks());
        w.mainView()->setJVUnsaved();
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
        QCOMPARE(m_stops.load(), 4);  // every presenter was asked to stop
    }

    void runningMeasurementAsksCloseFirstAndStopsOnYes() {
        MainWindow w(hooks());
        w.mainView()->setJVUnsaved();  // the running question wins over the unsaved one
        w.threadPool()->start(new HeldTask(&m_release));
        QTRY_VERIFY(w.threadPool()->activeThreadCount() > 0);

        auto seen = answerNextMessageBox(QMessageBox::No);
        QVERIFY(!w.close());
        QCOMPARE(seen->title, QStringLiteral("Close?"));
        QCOMPARE(seen->text, QStringLiteral("Measurement is still running, close anyway?"));
        QCOMPARE(w.threadPool()->activeThreadCount(), 1);  // still running
        QCOMPARE(m_stops.load(), 0);
        QVERIFY(!QSettings().contains(QStringLiteral("MainWindow/maximised")));

        seen = answerNextMessageBox(QMessageBox::Yes);
        QVERIFY(w.close());
        QCOMPARE(seen->title, QStringLiteral("Close?"));
        QCOMPARE(w.threadPool()->activeThreadCount(), 0);  // waited for the run to end
        QVERIFY(QSettings().contains(QStringLiteral("MainWindow/maximised")));
    }

    void startLocksEveryTabUntilFinish() {
        m_devices = {{1, QStringLiteral("COM3")}};
        MainWindow w(hooks());
        for (PlaceholderView* v : views(w)) QVERIFY(v->isStartEnabled());

        emit presenter(w, 2)->start_signal();
        for (PlaceholderView* v : views(w)) {
            QVERIFY(!v->isStartEnabled());
            QVERIFY(v->stop_button->isEnabled());
        }
        emit presenter(w, 2)->finish_signal();
        for (PlaceholderView* v : views(w)) QVERIFY(v->isStartEnabled());
    }

    void discoveryAndRiserServeAllTabs() {
        MainWindow w(hooks());
        QCOMPARE(m_discoveries, 1);
        for (PlaceholderView* v : views(w)) QVERIFY(!v->isStartEnabled());  // no instrument found
        QVERIFY(m_riserQueries.isEmpty());

        m_devices = {{1, QStringLiteral("192.168.0.7")}, {2, QStringLiteral("COM4")}};
        emit presenter(w, 1)->refresh_signal();  // one refresh from any tab
        QCOMPARE(m_discoveries, 2);
        for (PlaceholderView* v : views(w)) {
            QCOMPARE(v->address_combo->count(), 2);
            QVERIFY(v->isStartEnabled());
            QCOMPARE(v->riserID(), 67);  // every tab gets the riser id
        }
        // Each tab whose address became non-empty asked once for the riser.
        QCOMPARE(m_riserQueries.size(), 4);

        // The menu's search runs discovery too; an empty result empties every list.
        m_devices.clear();
        w.menuBarPresenter()->searchAction()->trigger();
        QCOMPARE(m_discoveries, 3);
        for (PlaceholderView* v : views(w)) QVERIFY(!v->isStartEnabled());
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
            QVERIFY(log->toPlainText().contains(QStringLiteral("Version 2.4.0 available, click to visit the downloads page")));
            QVERIFY(log->toHtml().contains(QStringLiteral("href=")));
            QVERIFY(log->toPlainText().contains(QStringLiteral("Software is up to date")));
        }
    }

    // Writes a picture of the window when SUNVEXA_SCREENSHOT names a file (by hand).
    void screenshotOnRequest() {
        const QString path = qEnvironmentVariable("SUNVEXA_SCREENSHOT");
        if (path.isEmpty()) QSKIP("set SUNVEXA_SCREENSHOT to write a picture of the window");
        m_devices = {{1, QStringLiteral("127.0.0.1")}};
        MainWindow w(hooks());
        w.showNormal();
        w.setGeometry(0, 0, 1440, 960);
        w.mainView()->jv_view->message_text->addText(QStringLiteral("Found 1 instrument"));
        w.mainView()->jv_view->message_text->addText(QStringLiteral("No device holder detected."), "r");
        QTest::qWait(100);
        QVERIFY(w.grab().save(path));
    }
};

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
