// The Max Power Point tab inside the real main window, its engine on the in-process
// simulated instrument (ageing, so the maximum power point moves) on a virtual clock whose
// waits also take a little real time. A gate in the clock holds the engine inside a
// tracking settle step whenever the test asks, so the window can be looked at mid-run:
// Start draws the sweep and the sweep back, the three time plots grow with one legend, the tracking and light
// files hold their header and every point plotted so far, and Abort given inside a settle
// step ends the run at that step with the output off. With SUNVEXA_SCREENSHOT_DIR set the
// window is also saved there as a PNG mid-run.
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/Clock.h"
#include "gui/MainWindow.h"
#include "presenters/MeasurementPresenter.h"
#include "sim/Instrument.h"
#include "support/gui_support.h"
#include "ui/TavrinRC.h"
#include "views/MainView.h"
#include "views/MaxPowerPointView.h"

using namespace sunvexa;

namespace {

// A virtual clock whose waits take 100 µs of real time each (so the run lasts while the
// window is looked at) and which, once armed, holds the waiting thread inside a settle
// step until released. A settle step is told from a command's 1 ms pause by the
// instrument: it is a 1 ms wait with no command sent since the previous 1 ms wait
// (noteCommand is called for every command the instrument receives). The hold is always
// the second step of a settle loop: the pause comes before its command, so the first
// command after a settle loop has a quiet pause too, which must never be held; the
// second step of a settle is followed by the loop's look at the stop flag.
class GatedClock final : public Clock {
public:
    double now() const override { return m_virtual.now(); }
    double wallTime() const override { return m_virtual.wallTime(); }
    void sleep(double seconds) override {
        m_virtual.sleep(seconds);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        thread_local long seenCommands = -1;
        thread_local int quietSteps = 0;  // 1 ms waits in a row with no command between
        const long commands = m_commands.load();
        if (seconds != 0.001) {
            quietSteps = 0;
        } else {
            quietSteps = commands == seenCommands ? quietSteps + 1 : 0;
        }
        seenCommands = commands;
        if (quietSteps != 2) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_armed) return;
        m_armed = false;
        m_holding = true;
        m_heldAt = m_virtual.now();
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_holding; });
    }

    void noteCommand() { m_commands.fetch_add(1); }
    void arm() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = true;
    }
    // True once a waiting thread is held (within the bound).
    bool waitHeld(int ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_holding; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
        m_holding = false;
        m_changed.notify_all();
    }
    double heldAt() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heldAt;
    }

private:
    VirtualClock m_virtual;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_holding = false;
    double m_heldAt = 0.0;
    std::atomic<long> m_commands{0};
};

QList<QByteArray> fileLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {QByteArrayLiteral("<missing>")};
    QList<QByteArray> lines = f.readAll().split('\n');
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    return lines;
}

}  // namespace

class TestMaxPowerPointTab : public QObject {
    Q_OBJECT

    std::unique_ptr<test::IsolatedSettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_appData;
    std::unique_ptr<QTemporaryDir> m_saveDir;
    GatedClock m_clock;
    std::shared_ptr<sim::Instrument> m_instrument;

    // Holds the engine in its next tracking settle step once the power plot shows at
    // least `points` points, then lets the window take every point delivered so far.
    bool holdAfter(MaxPowerPointView* view, int points) {
        QCPGraph* power = view->mppt_plot->graph_mppt->graph(0);
        if (!QTest::qWaitFor([&] { return power->dataCount() >= points; }, 30000)) return false;
        m_clock.arm();
        if (!m_clock.waitHeld(30000)) return false;
        QTest::qWait(100);
        return true;
    }

private slots:
    void initTestCase() {
        rc::registerResources();
        QStandardPaths::setTestModeEnabled(true);
        m_settings = std::make_unique<test::IsolatedSettings>();
        m_appData = std::make_unique<QTemporaryDir>();
        m_saveDir = std::make_unique<QTemporaryDir>();
        qputenv("LOCALAPPDATA", m_appData->path().toUtf8());
        sim::SimConfig config;
        config.noise_scale = 0.0;
        config.pixels = sim::demoPixelDesign();
        config.ageing_per_hour = 0.05;
        config.ageing_speed = 10.0;
        m_instrument = std::make_shared<sim::Instrument>(config, &m_clock);
        m_instrument->setLogSink([this](const sim::Instrument::LogEntry&) { m_clock.noteCommand(); });
    }

    void cleanupTestCase() { m_clock.release(); }

    void trackingInTheWindowThenAbort() {
        MainWindow::Hooks hooks = MainWindow::defaultHooks({sim::inProcessOpener(m_instrument), &m_clock});
        hooks.findSMUs = [] { return DeviceMap{{1, QStringLiteral("COM3")}}; };
        hooks.getSmartRiserID = [](const QString&) { return 70; };
        MainWindow w(hooks);
        w.resize(1600, 900);
        w.show();
        MainView* main = w.mainView();
        auto* view = main->mppt_view;
        main->setCurrentIndex(MainView::MPPTTab);
        MeasurementPresenter* presenter = w.tabs()[MainView::MPPTTab];
        QVERIFY(presenter);
        QTRY_VERIFY(view->mppt_controls->start_btn->isEnabled());

        view->mppt_device->system_type_box->setCurrentIndex(0);  // Automated
        view->mppt_device->pixel_checks[0]->setChecked(true);
        view->mppt_jv->start_v_spin->setValue(0.0);
        view->mppt_jv->end_v_spin->setValue(1.2);
        view->mppt_jv->hyst_yes->setChecked(true);
        view->mppt_settings->duration_spin->setValue(24.0);  // hours: only Abort ends it
        view->mppt_settings->interval_spin->setValue(0);
        view->mppt_settings->settle_spin->setValue(0.1);
        view->mppt_settings->perturb_spin->setValue(20.0);
        view->mppt_save->auto_yes->setChecked(true);
        view->mppt_save->direct_line->setText(m_saveDir->path());
        view->mppt_save->device_line->setText(QStringLiteral("Cell A"));

        QSignalSpy finished(presenter, &MeasurementPresenter::finish_signal);
        // However the test ends, the engine is let go and the run stopped before the window goes.
        struct Ending {
            GatedClock& clock;
            QAbstractButton* abort;
            QSignalSpy& finished;
            ~Ending() {
                if (finished.isEmpty()) abort->click();
                clock.release();
                if (finished.isEmpty()) finished.wait(30000);
            }
        } ending{m_clock, view->mppt_controls->stop_btn, finished};
        view->mppt_controls->start_btn->click();

        // Mid-run, twice: the sweep is drawn, the three time plots hold the same points
        // and grow, one legend lists the target, and the files hold every point so far.
        const QString tracking = m_saveDir->filePath(QStringLiteral("Cell A Pixel 1.csv"));
        const QString light = m_saveDir->filePath(QStringLiteral("Cell A MPPT Light Temperature Data.csv"));
        int seen = 0;
        for (int round = 0; round < 2; ++round) {
            QVERIFY(holdAfter(view, seen + 2));
            // The sweep and the sweep back: solid and dashed in the target's colour.
            QCustomPlot* jv = view->mppt_jv_plot->graph_jv;
            QCOMPARE(jv->graphCount(), 2);
            QCOMPARE(jv->graph(0)->dataCount(), jv->graph(1)->dataCount());
            QVERIFY(jv->graph(0)->dataCount() > 5);
            QCOMPARE(jv->graph(0)->pen().style(), Qt::SolidLine);
            QCOMPARE(jv->graph(1)->pen().style(), Qt::DashLine);

            const int points = view->mppt_plot->graph_mppt->graph(0)->dataCount();
            QVERIFY(points > seen);
            seen = points;
            for (SingleYPlot* plot : {view->mppt_plot->graph_j, view->mppt_plot->graph_v}) {
                QCOMPARE(plot->graphCount(), 1);
                QCOMPARE(plot->graph(0)->dataCount(), points);
                QVERIFY(!plot->legend->visible());
            }
            QVERIFY(view->mppt_plot->graph_mppt->legend->visible());
            QCOMPARE(view->mppt_plot->graph_mppt->legend->itemCount(), 1);

            const QList<QByteArray> rows = fileLines(tracking);
            QCOMPARE(rows.size(), points + 1);
            QVERIFY(rows.front().startsWith("Time (s),MPP (W.cm^-2)"));
            // The last row is the last point plotted.
            const double lastTime = (view->mppt_plot->graph_mppt->graph(0)->data()->constEnd() - 1)->key;
            const double lastRowTime = rows.back().split(',').front().toDouble();
            QVERIFY2(std::abs(lastRowTime - lastTime * 3600.0) < 1e-3,
                     qPrintable(QString::number(lastRowTime) + " s vs " + QString::number(lastTime) + " h"));
            QCOMPARE(fileLines(light).size(), points + 1);
            QVERIFY(view->mppt_controls->stop_btn->isEnabled());
            QVERIFY(finished.isEmpty());
            if (round == 0) m_clock.release();
        }

        QVERIFY(test::saveWindowPicture(w, QStringLiteral("mppt-tab")));

        // Abort inside the held settle step: the step ends, nothing more is measured, and
        // the switch-off follows at once with the output off.
        QVERIFY(m_instrument->outputEnabled(1));
        const double heldAt = m_clock.heldAt();
        view->mppt_controls->stop_btn->click();
        m_clock.release();
        QVERIFY(finished.wait(30000));
        QVERIFY(!m_instrument->outputEnabled(1));
        QCOMPARE(m_instrument->outputVoltage(1), 0.0);
        std::vector<sim::Instrument::LogEntry> after;
        for (const auto& e : m_instrument->commandLog())
            if (e.time >= heldAt) after.push_back(e);
        QVERIFY(!after.empty());
        QCOMPARE(after.front().command, QStringLiteral("smu1 set voltage 0"));
        // The held step was the last: only the switch-off command's 1 ms pause follows it.
        QVERIFY2(after.front().time - heldAt <= 0.0011,
                 qPrintable(QString::number(after.front().time - heldAt)));
        for (const auto& e : after) QVERIFY2(!e.command.contains("oneshot"), qPrintable(e.command));
        // The held step's point stands when its reading came before the hold (a hold in
        // its climb, not in its first settle); the file holds every point plotted.
        const int kept = view->mppt_plot->graph_mppt->graph(0)->dataCount();
        QVERIFY2(kept == seen || kept == seen + 1, qPrintable(QString::number(kept - seen)));
        QCOMPARE(fileLines(tracking).size(), kept + 1);
    }
};

QTEST_MAIN(TestMaxPowerPointTab)
#include "tst_mppttab.moc"
