// The lab's fleet in the application: a Characterisation run of the window (its engine on
// the in-process simulated instrument) published to a broker of the test's own, the Lab
// window showing the station and, on a click, its live curves, and the Lab settings.
#include <qcustomplot.h>

#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "fleet/FleetStation.h"
#include "gui/LabSettingsDialog.h"
#include "gui/LabWindow.h"
#include "gui/MainWindow.h"
#include "presenters/MeasurementPresenter.h"
#include "support/broker_support.h"
#include "support/gui_support.h"
#include "support/presenter_fixture.h"
#include "ui/TavrinRC.h"
#include "views/JVView.h"
#include "views/MainView.h"

using namespace sunvexa;

// Tests the lab fleet from both ends: a window that publishes its run, and the dialog that edits
// the settings for it. The first test stores broker settings, builds a main window, runs one
// measurement and follows it by two routes, a collector subscribed to the broker and the Lab
// window's table and plot. The second test needs no broker: it fills the dialog's fields and
// checks the settings read back. The bench and the broker are made once and shared by the class.
class TestLabWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<test::WindowBench> m_window;
    std::unique_ptr<testsupport::Broker> m_broker;

private slots:
    // A failed check here makes Qt Test skip the test functions, so none runs without a started
    // broker.
    void initTestCase() {
        m_window = std::make_unique<test::WindowBench>();
        m_broker = std::make_unique<testsupport::Broker>();
        QString error;
        QVERIFY2(m_broker->start(&error), qPrintable(error));
    }

    void cleanupTestCase() {
        m_window.reset();
        m_broker.reset();
    }

    void aWindowRunIsPublishedAndTheLabWindowShowsIt() {
        // A copy of the broker's settings under its own station name, which must match the topic
        // the collector subscribes to below.
        fleet::LabSettings lab = m_broker->settings();
        lab.station = QStringLiteral("window-1");
        {
            // Written before the window is built, because the window is handed no lab settings
            // directly; the inner scope closes the store first.
            QSettings store;
            fleet::saveLabSettings(store, lab);
        }
        // Subscribed before the window exists, so its first messages are not missed.
        testsupport::Collector collector(m_broker->settings(), "sunvexa/v1/window-1/#");
        QVERIFY(collector.waitSubscribed());
        // Held by pointer so that the test can destroy it midway and watch what the station says
        // then.
        auto window = std::make_unique<MainWindow>(test::benchHooks(70, m_window->bench.context));
        QVERIFY(window->station());
        QVERIFY(!window->menuBar()->findChildren<QMenu*>().isEmpty());

        // The Lab window from the menu, listening before the run.
        window->showLabWindow();
        LabWindow* labWindow = window->labWindow();
        QVERIFY(labWindow);
        QTRY_VERIFY_WITH_TIMEOUT(labWindow->listening(), 15000);

        MeasurementPresenter* presenter = window->tabs()[MainView::JVTab];
        auto* view = window->mainView()->jv_view;
        QTRY_VERIFY(view->jv_controls->start_btn->isEnabled());
        view->jv_save->auto_no->setChecked(true);
        // wait() counts only signals that arrive while it waits, so the run has to finish from the
        // event loop, not inside click().
        QSignalSpy finished(presenter, &MeasurementPresenter::finish_signal);
        view->jv_controls->start_btn->click();
        QVERIFY(finished.wait(30000));

        // The finish signal is local while the events travel through the broker, so wait for the
        // "end" event; only then is back() the run's ending.
        QVERIFY(collector.waitFor([](const auto& h) {
            for (const QJsonObject& e : testsupport::ofKind(h, "run"))
                if (e["event"] == "end") return true;
            return false;
        }));
        const auto events = collector.of("run");
        QCOMPARE(events.front()["mode"].toString(), QStringLiteral("characterisation"));
        QCOMPARE(events.back()["ending"].toString(), QStringLiteral("completed"));

        QTableWidget* table = labWindow->table();
        // The row must exist before its cells are read: item() gives null for a missing one.
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, 15000);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("window-1"));
        QTRY_COMPARE_WITH_TIMEOUT(table->item(0, 1)->text(), QStringLiteral("idle"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!table->item(0, 6)->text().startsWith(QStringLiteral("–")), 15000);
        // A click shows the station's curves: one per pixel, every point of its sweep.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualItemRect(table->item(0, 0)).center());
        QCOMPARE(labWindow->shownStation(), QStringLiteral("window-1"));
        QCustomPlot* plot = labWindow->plot();
        // Checked first because graph(0) is null on an empty plot.
        QVERIFY(plot->graphCount() >= 1);
        QCOMPARE(plot->graph(0)->data()->size(), 21);

        // The window closes: the station says it has gone.
        window.reset();
        // Only the collector is used from here on, as the window is gone. An offline status that
        // carries a reason does not pass.
        QVERIFY(collector.waitFor([](const auto& h) {
            const auto statuses = testsupport::ofKind(h, "status");
            return !statuses.empty() && statuses.back()["state"] == "offline" &&
                   !statuses.back().contains("reason");
        }));
    }

    void theLabSettingsDialogGivesWhatItsFieldsSay() {
        fleet::LabSettings start;
        // A band with one limit: the missing upper one must show as an empty field, not as a
        // number.
        start.light = fleet::Band{800.0, std::nullopt};
        LabSettingsDialog dialog(start);
        QCOMPARE(dialog.bandEdit(0)->text(), QStringLiteral("800"));
        QVERIFY(dialog.bandEdit(1)->text().isEmpty());
        dialog.enabledBox()->setChecked(true);
        // The spaces around the address are deliberate: settings() must return it trimmed.
        dialog.hostEdit()->setText(QStringLiteral(" 127.0.0.1 "));
        dialog.portBox()->setValue(8883);
        dialog.tlsBox()->setChecked(true);
        dialog.caFileEdit()->setText(QStringLiteral("/etc/lab/ca.crt"));
        dialog.userEdit()->setText(QStringLiteral("bench-2"));
        // The password comes from a file that only its owner may read; the dialog gives its path.
        QTemporaryDir dir;
        QFile passwordFile(dir.filePath(QStringLiteral("broker-password")));
        QVERIFY(passwordFile.open(QIODevice::WriteOnly));
        // The line end is not part of the password: "secret\n" must be read back as "secret".
        passwordFile.write("secret\n");
        passwordFile.close();
        passwordFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        dialog.passwordFileEdit()->setText(passwordFile.fileName());
        dialog.stationEdit()->setText(QStringLiteral("bench-2"));
        // Fields 0 and 1 are the light band's low and high limits; 3 is the temperature's high.
        dialog.bandEdit(3)->setText(QStringLiteral("30.5"));
        const fleet::LabSettings s = dialog.settings();
        QVERIFY(s.enabled && s.tls);
        QCOMPARE(s.host, QStringLiteral("127.0.0.1"));
        QCOMPARE(s.port, 8883);
        // Four values joined in one comparison, so a stray newline or space in one of them fails
        // it.
        QCOMPARE(s.caFile + s.username + s.password + s.station,
                 QStringLiteral("/etc/lab/ca.crtbench-2secretbench-2"));
        QCOMPARE(s.passwordFile, passwordFile.fileName());
        QCOMPARE(s.light.low, std::optional<double>(800.0));
        // No text was entered for this limit, so it must stay unset rather than become 0.
        QVERIFY(!s.temperature.low);
        QCOMPARE(s.temperature.high, std::optional<double>(30.5));
    }
};

// Supplies main() with the application object that widgets need; the moc include follows because
// the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestLabWindow)
#include "tst_labwindow.moc"
