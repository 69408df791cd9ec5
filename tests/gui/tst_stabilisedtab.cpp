// The Stabilised Current tab inside the real main window, its engine on the in-process
// simulated instrument: the pixel prompts of manual switching, one curve per pixel in
// measuring order, and the unsaved marker with the closing question.
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>

#include "base/Clock.h"
#include "gui/MainWindow.h"
#include "presenters/MeasurementPresenter.h"
#include "sim/Instrument.h"
#include "support/gui_support.h"
#include "support/presenter_fixture.h"
#include "ui/TavrinRC.h"
#include "views/MainView.h"

using namespace sunvexa;

// Sets up one manual-switching run through the tab's own widgets, then reads the outcome back from
// the prompts, the plot, the tab title and the closing message box. The bench built before the
// test supplies the context for the window's hooks and outlives that window. A repeating timer
// plays the operator while the test waits for the presenter's finish signal.
class TestStabilisedTab : public QObject {
    Q_OBJECT

    std::unique_ptr<test::WindowBench> m_window;

private slots:
    void initTestCase() { m_window = std::make_unique<test::WindowBench>(); }

    void cleanupTestCase() { m_window.reset(); }

    void fourManualPixelsInTheWindow() {
        MainWindow w(test::benchHooks(65, m_window->bench.context));
        MainView* main = w.mainView();
        auto* view = main->stabilised_view;
        MeasurementPresenter* presenter = w.tabs()[MainView::StabilisedTab];
        QVERIFY(presenter);
        // The button may be enabled only after some events have run, and a click on a disabled
        // button does nothing.
        QTRY_VERIFY(view->stabilised_controls->start_btn->isEnabled());

        view->stabilised_device->switch_box->setCurrentIndex(2);  // Manual
        view->stabilised_device->pixel_spin->setValue(4);
        view->stabilised_settings->duration_spin->setValue(0.1);
        view->stabilised_settings->interval_spin->setValue(2.0);
        // With auto-save off the finished run stays unsaved, which the title and closing checks at
        // the end depend on.
        view->stabilised_save->auto_no->setChecked(true);
        view->stabilised_save->direct_line->setText(m_window->folders.saveDir->path());

        // The operator answers each prompt.
        QStringList prompts;
        QTimer answer;
        // Closing the dialog hides it, so ticks between prompts return early and each prompt is
        // noted once.
        connect(&answer, &QTimer::timeout, this, [&] {
            if (!view->pixel_switch_dialog->isVisible()) return;
            prompts << view->pixel_switch_dialog->text();
            view->pixel_switch_dialog->done(QMessageBox::Ok);
        });
        answer.start(5);

        QSignalSpy finished(presenter, &MeasurementPresenter::finish_signal);
        view->stabilised_controls->start_btn->click();
        // This wait runs the event loop, so the timer can keep answering prompts during the run.
        QVERIFY(finished.wait(30000));
        answer.stop();

        QCOMPARE(prompts, (QStringList{"Connect to pixel 1", "Connect to pixel 2", "Connect to pixel 3",
                                       "Connect to pixel 4"}));
        QCustomPlot* plot = view->stabilised_plot->graph_stabilised;
        QCOMPARE(plot->graphCount(), 4);
        // Equal colours collapse in the set: two curves sharing one would leave 3 entries, not 4.
        QSet<QRgb> hues;
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(plot->graph(i)->name(), QStringLiteral("Pixel %1").arg(i + 1));
            QVERIFY(plot->graph(i)->data()->size() >= 2);
            hues.insert(plot->graph(i)->pen().color().rgb());
        }
        QCOMPARE(hues.size(), 4);

        // Not saved: the tab is marked and closing asks first.
        QCOMPARE(main->getTabTitles().at(MainView::StabilisedTab), QStringLiteral("&Stabilised Current*"));
        // Set up before close(), which does not return until the question is answered; No keeps
        // the window open.
        auto seen = test::answerNextMessageBox(QMessageBox::No);
        QVERIFY(!w.close());
        QVERIFY(seen->seen);
        QCOMPARE(seen->title, QStringLiteral("Unsaved Data"));
    }
};

QTEST_MAIN(TestStabilisedTab)
#include "tst_stabilisedtab.moc"
