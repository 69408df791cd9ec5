// The Lifetime tab inside the real main window, its engine on the in-process simulated
// instrument with ageing, on the virtual clock: pixels 1 to 4 with hysteresis over one
// hour at ten-minute intervals give four curves of seven points in each metric plot (the
// power falling as the cells age), and solid forward and dashed reverse J-V curves for
// each pixel. With SUNVEXA_SCREENSHOT_DIR set the window is also saved there as a PNG.
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "base/Clock.h"
#include "gui/MainWindow.h"
#include "presenters/MeasurementPresenter.h"
#include "sim/Instrument.h"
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
};

QTEST_MAIN(TestLifetimeTab)
#include "tst_lifetimetab.moc"
