// The Lifetime tab inside the real main window, its engine on the in-process simulated
// instrument with ageing, on the virtual clock: pixels 1 to 4 with hysteresis over one
// hour at ten-minute intervals give four curves of seven points in each metric plot (the
// power falling as the cells age), and solid forward and dashed reverse J-V curves for
// each pixel. With SUNVEXA_SCREENSHOT_DIR set the window is also saved there as a PNG.
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <memory>

#include "base/Clock.h"
#include "gui/MainWindow.h"
#include "presenters/MeasurementPresenter.h"
#include "run/RunJournal.h"
#include "run/RunRecovery.h"
#include "run/RunResume.h"
#include "sim/Instrument.h"
#include "storage/ProfileRestore.h"
#include "support/cli_support.h"
#include "support/file_support.h"
#include "support/gui_support.h"
#include "support/presenter_fixture.h"
#include "ui/TavrinRC.h"
#include "views/LifetimeView.h"
#include "views/MainView.h"

using namespace sunvexa;

class TestLifetimeTab : public QObject {
    Q_OBJECT

    std::unique_ptr<test::WindowBench> m_window;

private slots:
    void initTestCase() {
        sim::SimConfig config = testsupport::quietConfig();
        config.pixels = sim::demoPixelDesign();
        config.ageing_per_hour = 0.05;
        config.ageing_speed = 10.0;
        m_window = std::make_unique<test::WindowBench>(config);
    }

    void cleanupTestCase() { m_window.reset(); }

    void fourPixelsWithHysteresisInTheWindow() {
        MainWindow w(test::benchHooks(70, m_window->bench.context));
        w.resize(1600, 900);
        w.show();
        MainView* main = w.mainView();
        auto* view = main->lifetime_view;
        main->setCurrentIndex(MainView::LifetimeTab);
        MeasurementPresenter* presenter = w.tabs()[MainView::LifetimeTab];
        QVERIFY(presenter);
        QTRY_VERIFY(view->life_controls->start_btn->isEnabled());

        view->life_device->switch_box->setCurrentIndex(0);  // Automated
        const QList<QCheckBox*> boxes = view->life_device->pixelBoxes();
        for (int i = 0; i < boxes.size(); ++i) boxes[i]->setChecked(i < 4);
        view->life_iv->hyst_yes->setChecked(true);
        view->life_settings->duration_spin->setValue(1.0);   // hours
        view->life_settings->interval_spin->setValue(10.0);  // minutes
        view->life_save->auto_yes->setChecked(true);
        view->life_save->direct_line->setText(m_window->folders.saveDir->path());

        QSignalSpy finished(presenter, &MeasurementPresenter::finish_signal);
        view->life_controls->start_btn->click();
        QVERIFY(finished.wait(60000));

        for (SingleYPlot* plot : view->life_plot->plots) {
            QCOMPARE(plot->graphCount(), 4);
            for (int i = 0; i < 4; ++i) {
                QCOMPARE(plot->graph(i)->name(), QStringLiteral("Pixel %1").arg(i + 1));
                QCOMPARE(plot->graph(i)->data()->size(), 7);
                // The axes hold every point.
                const auto& last = *(plot->graph(i)->data()->constEnd() - 1);
                QVERIFY(plot->xAxis->range().contains(last.key));
                QVERIFY(plot->yAxis->range().contains(last.value));
            }
        }
        // The cells age: pixel 1's PCE falls from the first pass to the last.
        const auto pce = view->life_plot->plots[0]->graph(0)->data();
        QVERIFY(pce->constBegin()->value > (pce->constEnd() - 1)->value);
        QVERIFY(pce->constBegin()->value > 5.0);

        QCustomPlot* jv = view->life_jv_plot->graph_jv;
        QCOMPARE(jv->graphCount(), 8);
        int solid = 0, dashed = 0;
        for (int i = 0; i < jv->graphCount(); ++i) {
            QVERIFY(jv->graph(i)->data()->size() > 2);
            (jv->graph(i)->pen().style() == Qt::SolidLine ? solid : dashed) += 1;
        }
        QCOMPARE(solid, 4);
        QCOMPARE(dashed, 4);

        QVERIFY(test::saveWindowPicture(w, QStringLiteral("lifetime-tab")));
    }

    // A Lifetime run of the command line that never reached its end (its folder as it was
    // at a reading in its second pass) is resumed from the window's start-up offer: it goes
    // on in the Lifetime tab into the same files, on its schedule, and ends with the
    // interruption as a gap.
    void anInterruptedRunResumesInTheTab() {
        QTemporaryDir dir;
        const QString running = dir.filePath("running"), interrupted = dir.filePath("interrupted");
        QDir().mkpath(running);
        const QString profile =
            clitest::writeProfile(dir.filePath("run.ini"), running, ProfileRestore::defaultLifetimeRecord(),
                                  clitest::shortLifetimeRun);
        {
            clitest::SimBench sim;
            kestrune::InstrumentContext ctx = sim.context;
            ctx.opener = clitest::onCommand(
                sim.context.opener,
                [](const QString& c) { return c.contains("oneshot") || c.contains("measure"); },
                [&](int k) {
                    if (k == 70) testsupport::copyRunFolder(running, interrupted);
                });
            QCOMPARE(
                clitest::run({"run", "lifetime", "--profile", profile, "--address", "127.0.0.1"}, ctx).status,
                0);
        }
        QCOMPARE(int(run::findInterruptedRuns(interrupted).size()), 1);

        test::WindowBench bench;
        MainWindow::Hooks hooks = test::benchHooks(70, bench.bench.context);
        hooks.offerRecovery = nullptr;
        MainWindow w(hooks);
        w.show();
        MeasurementPresenter* presenter = w.tabs()[MainView::LifetimeTab];
        QSignalSpy finished(presenter, &MeasurementPresenter::finish_signal);
        QStringList asked;
        int resumed = -1;
        bool runningAtTheEnd = false;
        w.offerRecovery(
            {interrupted},
            [&asked](const QString& text, bool canResume) {
                asked << text;
                return canResume ? run::RecoveryChoice::Resume : run::RecoveryChoice::Later;
            },
            [&](int done) {
                resumed = done;
                runningAtTheEnd = presenter->isRunning();
            });
        QTRY_COMPARE_WITH_TIMEOUT(resumed, 1, 60000);
        QCOMPARE(asked.size(), 1);
        QVERIFY(runningAtTheEnd);
        QCOMPARE(w.mainView()->currentIndex(), int(MainView::LifetimeTab));
        QCOMPARE(w.mainView()->lifetime_view->life_settings->duration_spin->value(), 0.5);  // the journal's
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() > 0, 60000);

        QFile recordFile(QDir(interrupted).filePath("Cell Run.json"));
        QVERIFY(recordFile.open(QIODevice::ReadOnly));
        const QJsonObject rec = QJsonDocument::fromJson(recordFile.readAll()).object();
        const QJsonObject ending = rec["ending"].toObject();
        QCOMPARE(ending["status"].toString(), QStringLiteral("completed with gaps"));
        QCOMPARE(ending["gaps"].toArray().last().toObject()["cause"].toString(), run::interruptionCause());
        // Pixel 1's figures: the first pass's row, then one row for each pass after the
        // resume, on the slots of 10 min (the pass cut short has no row of figures).
        QFile figures(QDir(interrupted).filePath("Cell Pixel 1.csv"));
        QVERIFY(figures.open(QIODevice::ReadOnly));
        // The interruption is one row marking the gap: its time and empty cells.
        QList<double> times;
        int markers = 0;
        for (const QByteArray& line : figures.readAll().split('\n').mid(1)) {
            if (line.trimmed().isEmpty()) continue;
            if (line.split(',').value(1).trimmed().isEmpty())
                ++markers;
            else
                times << line.split(',').value(0).toDouble();
        }
        QCOMPARE(markers, ending["gaps"].toArray().size());
        QVERIFY2(times.size() >= 3, qPrintable(QString::number(times.size())));
        for (int i = 0; i < times.size(); ++i) {
            QVERIFY(std::fmod(times[i], 600.0) < 6.0);
            if (i > 0) QVERIFY(times[i] > times[i - 1]);
        }
        QVERIFY(times.first() < 600.0);  // the pass before the interruption is kept
        QVERIFY(std::abs(times.last() - 1800.0) < 6.0);
        // The stability figures are of the whole run: every pass's figures, before and after.
        int readings = -1;
        for (const QJsonValue& row : rec["stability"].toArray())
            if (row.toObject()["label"].toString() == "1") readings = row.toObject()["readings"].toInt();
        QCOMPARE(readings, times.size());
    }
};

QTEST_MAIN(TestLifetimeTab)
#include "tst_lifetimetab.moc"
