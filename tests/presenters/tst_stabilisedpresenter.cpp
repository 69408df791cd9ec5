// The Stabilised Current presenter end to end: view, presenter and engine against the
// in-process simulated instrument on a virtual clock, with the dialogs answered by the
// test double of the view.
#include <QDir>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <memory>
#include <thread>

#include "base/Clock.h"
#include "models/StabilisedModel.h"
#include "presenters/StabilisedPresenter.h"
#include "sim/Instrument.h"
#include "storage/FileFunctions.h"
#include "support/file_support.h"
#include "support/model_fakes.h"
#include "support/presenter_fixture.h"
#include "views/StabilisedView.h"

using namespace sunvexa;
using testsupport::readFileBytes;

// The view with its dialogs answered at once unless the real prompt is asked for.
using TestView = testsupport::SwitchingView<StabilisedView>;

// Drives the tab as a user would: each test sets widgets, presses Start, lets the run finish, then
// checks the log, the signals, the plot, the saved files and the commands the instrument received.
// The view, presenter, instrument and save folder come from the rig and are shared by the helpers.
// Before each test the folders are made first and the tab is built on them. A test that needs
// another clock or connection calls build again, and must do so before it changes widgets or
// attaches spies.
class TestStabilisedPresenter
    : public QObject,
      testsupport::PresenterRig<models::StabilisedModel, TestView, StabilisedPresenter> {
    Q_OBJECT

private:
    // Answers commands from a handler that a test supplies and keeps the list of commands sent, so
    // their order can be checked afterwards.
    testsupport::Scripted scripted;

    // Fills in a complete, valid run, so a test changes only what it is about. A duration of 0.5
    // at an interval of 10.0 yields four readings for each of the two pixels, the numbers the
    // saving test counts. Calling it again puts all these settings back.
    void build(bool paced = false, kestrune::ConnectionOpener opener = {}) {
        // Both branches of the conditional need one type, so the first is written as a pointer to
        // the base clock and the second converts to it.
        buildRig(paced ? std::unique_ptr<Clock>(std::make_unique<testsupport::PacedClock>())
                       : std::make_unique<VirtualClock>(),
                 testsupport::quietConfig(), std::move(opener));
        view->stabilised_save->direct_line->setText(saveDir->path());
        view->stabilised_save->device_line->setText(QStringLiteral("Cell A"));
        view->stabilised_settings->voltage_spin->setValue(0.5);
        view->stabilised_settings->duration_spin->setValue(0.5);
        view->stabilised_settings->interval_spin->setValue(10.0);
        setAutoSave(true);
        setPixels(2);
    }
    void setAutoSave(bool on) {
        (on ? view->stabilised_save->auto_yes : view->stabilised_save->auto_no)->setChecked(true);
    }
    // Ticks the first boxes and clears the rest, so a later call with a smaller count also takes
    // pixels away.
    void setPixels(int count) {
        const auto boxes = view->stabilised_device->pixelBoxes();
        for (int i = 0; i < boxes.size(); ++i) boxes[i]->setChecked(i < count);
    }
    // With this choice the run asks for a pixel to be connected before measuring it, which is the
    // prompt that stopClosesThePixelPrompt waits for.
    void setManual() { view->stabilised_device->switch_box->setCurrentIndex(2); }

    // Presses Start and waits for the end of the run.
    bool run() { return runRig(view->stabilised_controls->start_btn); }

    QString messages() const { return view->stabilised_message->toPlainText(); }
    QString dataFile() const { return savePath("Cell A Stabilised Current Data.csv"); }

private slots:
    void init() {
        // Must come before build, which writes the path of the save folder into the view.
        fresh();
        build();
    }

    // The presenter goes before the view it works on. The wait then gives a worker still in the
    // pool up to five seconds to end before the next test starts.
    void cleanup() {
        presenter.reset();
        view.reset();
        pool.waitForDone(5000);
    }

    void automatedRunSavesTheThreeFiles() {
        // The spies are attached before Start because one of the two saved signals counted below
        // is sent as the run begins.
        QSignalSpy saved(presenter.get(), &StabilisedPresenter::saved_signal);
        QSignalSpy unsaved(presenter.get(), &StabilisedPresenter::unsaved_signal);
        QVERIFY(run());
        QVERIFY2(messages().contains("Measuring pixel 1\n") && messages().contains("Measuring pixel 2"),
                 qPrintable(messages()));
        QVERIFY(messages().contains("Data saved to " + saveDir->path()));
        QVERIFY(messages().endsWith("Measurement finished"));
        QCOMPARE(saved.count(), 2);  // at the start, and after the save
        QCOMPARE(unsaved.count(), 0);

        // Splitting at the newline leaves the carriage return on each row and adds an empty last
        // element after the final line end, hence the extra one in the count.
        const QList<QByteArray> rows = readFileBytes(dataFile()).split('\n');
        QCOMPARE(rows.size(), 2 + 4 + 1);  // captions, headers, four readings, the end
        QCOMPARE(rows[0], QByteArray("Pixel 1,,,Pixel 2,,\r"));
        QVERIFY(rows[2].startsWith("0.0,0.5,"));
        QVERIFY(QFile::exists(savePath("Cell A Stabilised Light Temperature Data.csv")));
        // The pixel list contains a comma, so it has to be quoted to stay in one CSV field.
        QVERIFY(readFileBytes(savePath("Settings/Cell A Stabilised Current Settings.csv"))
                    .contains("Pixels to Measure,\"[1, 2]\"\r\n"));
        QVERIFY(QFile::exists(profilePath(profileTabFolder("Stabilised Current"), LAST_USED_PROFILE)));
        // Each hold's stability figures beside the results, named by the run record.
        QVERIFY(readFileBytes(savePath("Cell A Stability Summary.csv"))
                    .startsWith("Pixel,Readings,E0 (mW/cm^2),"));
        QVERIFY(readFileBytes(savePath("Cell A Run.json")).contains("\"Cell A Stability Summary.csv\""));

        // Two curves, in measuring order, of different hues.
        QCustomPlot* plot = view->stabilised_plot->graph_stabilised;
        QCOMPARE(plot->graphCount(), 2);
        QCOMPARE(plot->graph(0)->name(), QStringLiteral("Pixel 1"));
        QCOMPARE(plot->graph(1)->name(), QStringLiteral("Pixel 2"));
        QVERIFY(plot->graph(0)->pen().color() != plot->graph(1)->pen().color());
        QCOMPARE(plot->graph(1)->data()->size(), 4);
    }

    void savingByHandAndAgain() {
        setAutoSave(false);
        QSignalSpy unsaved(presenter.get(), &StabilisedPresenter::unsaved_signal);
        QSignalSpy saved(presenter.get(), &StabilisedPresenter::saved_signal);
        QVERIFY(run());
        QCOMPARE(unsaved.count(), 1);
        QVERIFY(!QFile::exists(dataFile()));
        view->stabilised_save->save_btn->click();
        QVERIFY(QFile::exists(dataFile()));
        // One signal from the start of the run and one from the save by hand.
        QCOMPARE(saved.count(), 2);
        view->stabilised_save->save_btn->click();
        // Saving the same result again must not overwrite the first file: the data goes to a
        // numbered copy, while the temperature file gets no second copy.
        QVERIFY(QFile::exists(savePath("Cell A Stabilised Current Data (2).csv")));
        QVERIFY(!QFile::exists(savePath("Cell A Stabilised Light Temperature Data (2).csv")));
    }

    void refusedStartAndEmptyResult() {
        view->stabilised_save->device_line->setText(QString());
        QSignalSpy finished(presenter.get(), &StabilisedPresenter::finish_signal);
        view->stabilised_controls->start_btn->click();
        // Read without waiting, so a refused start has to send its finish signal within the click
        // itself.
        QCOMPARE(finished.count(), 1);
        QVERIFY(messages().contains("No device label entered"));
        QVERIFY(inst->commands().isEmpty());

        // The instrument cannot be reached: nothing measured, nothing to save.
        build(false, testsupport::failingAfter(sim::inProcessOpener(inst), 0));
        // The rebuild has filled in the device label again, so this start passes the check that
        // refused the last one and fails at the connection instead. The run must still come to an
        // end.
        QVERIFY(run());
        QVERIFY(messages().contains("Error communicating with system."));
        QVERIFY(messages().contains("No data to save"));
        QVERIFY(!QFile::exists(dataFile()));
    }

    // A stopped run is not saved automatically but marked unsaved; the output is off.
    void stopDuringTheHoldMarksUnsaved() {
        // Rebuilding comes first because the spy and the plot connection below belong to the new
        // presenter and view.
        build(true);
        view->stabilised_settings->duration_spin->setValue(10.0);
        view->stabilised_settings->interval_spin->setValue(0.5);
        QSignalSpy unsaved(presenter.get(), &StabilisedPresenter::unsaved_signal);
        // The first replot that has a curve presses Stop, so the run is stopped with something
        // already measured. The stopRequested check keeps later replots from pressing it again.
        connect(view->stabilised_plot->graph_stabilised, &QCustomPlot::beforeReplot, this, [this] {
            if (view->stabilised_plot->graph_stabilised->graphCount() > 0 && !presenter->stopRequested())
                view->stabilised_controls->stop_btn->click();
        });
        QVERIFY(run());
        QCOMPARE(unsaved.count(), 1);
        QVERIFY(!QFile::exists(dataFile()));
        // The readings taken before the stop stay in the result, so they can still be saved by
        // hand.
        QVERIFY(!presenter->result.isEmpty());
        QVERIFY(!messages().contains("Measuring pixel 2"));
        QVERIFY(!inst->outputEnabled(1));
    }

    // Stop while the "Change Pixel" prompt is open closes it and ends the run.
    void stopClosesThePixelPrompt() {
        setManual();
        view->useRealSwitchDialog = true;
        QString prompt;
        // The timer is set before run because it has to fire while run is waiting. The text is
        // read before the click, as Stop closes the prompt.
        QTimer::singleShot(100, this, [&] {
            prompt = view->pixel_switch_dialog->text();
            view->stabilised_controls->stop_btn->click();
        });
        QVERIFY(run());
        QCOMPARE(prompt, QStringLiteral("Connect to pixel 1"));
        QVERIFY(!view->pixel_switch_dialog->isVisible());
        QVERIFY(!messages().contains("Measuring pixel 1"));
        QVERIFY(model->outcome().isStopped());
    }

    // A reply that is not a reading ends the run as a communication fault, the reply named
    // in the log; the readings before it are saved and the output is switched off.
    void failureKeepsTheReadings() {
        int measures = 0;
        // The first two measure commands get proper readings; the third raises the count to 3 and
        // gets a lone number instead.
        scripted.respond = [&measures](const QString& cmd) {
            if (cmd != "smu1 measure") return QString();
            return ++measures < 3 ? testsupport::readingReply(0.5, -0.002) : QString("1.0E+3\n");
        };
        build(false, scripted.opener());
        // These two calls must follow build, which makes its own choice of two pixels.
        setManual();
        setPixels(1);
        QVERIFY(run());
        QVERIFY(view->errors.isEmpty());
        QVERIFY(messages().contains("Measurement ended early: Error communicating with system."));
        QVERIFY(messages().contains("1.0E+3"));
        QVERIFY(scripted.commands().last().startsWith("smu1 set enabled False") ||
                scripted.commands().contains("smu1 set enabled False"));
        // Compares the last positions, so an output-off command sent before the final measure does
        // not satisfy the check.
        QCOMPARE(scripted.commands().lastIndexOf("smu1 measure") <
                     scripted.commands().lastIndexOf("smu1 set enabled False"),
                 true);
        const QList<QByteArray> rows = readFileBytes(dataFile()).split('\n');
        // Two heading rows, the two good readings and the empty end make five; the malformed third
        // reply adds no row.
        QCOMPARE(rows.size(), 2 + 2 + 1);
    }

    void profilesRoundTrip() {
        view->stabilised_settings->voltage_spin->setValue(0.72);
        view->stabilised_settings->interval_spin->setValue(3.5);
        presenter->saveSettings("Hold");
        // Moves the voltage away from the saved value, so 0.72 can only come back from the
        // profile.
        view->stabilised_settings->voltage_spin->setValue(0.1);
        presenter->loadSettings("Hold");
        QCOMPARE(view->stabilised_settings->voltage_spin->value(), 0.72);
        QCOMPARE(view->stabilised_settings->interval_spin->value(), 3.5);
        QVERIFY(QFile::exists(profilePath(profileTabFolder("Stabilised Current"), "Hold")));
    }
};

// Supplies a main with an application object, which the widgets need. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestStabilisedPresenter)
#include "tst_stabilisedpresenter.moc"
