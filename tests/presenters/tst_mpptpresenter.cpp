// The Max Power Point presenter end to end: view, presenter and tracking engine against
// the in-process simulated instrument on a virtual clock, headless.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>
#include <chrono>
#include <memory>
#include <thread>

#include "base/Clock.h"
#include "models/MaxPowerPointModel.h"
#include "presenters/MaxPowerPointPresenter.h"
#include "sim/Instrument.h"
#include "storage/FileFunctions.h"
#include "support/file_support.h"
#include "support/model_fakes.h"
#include "support/presenter_fixture.h"
#include "ui/TavrinWidgets.h"
#include "views/MaxPowerPointView.h"

using namespace sunvexa;
using testsupport::quietConfig;
using testsupport::readFileBytes;

class TestMaxPowerPointPresenter
    : public QObject,
      testsupport::PresenterRig<models::MaxPowerPointModel, testsupport::AnsweringView<MaxPowerPointView>,
                                MaxPowerPointPresenter> {
    Q_OBJECT

private:
    void build(sim::SimConfig config = quietConfig(), bool paced = false) {
        if (paced)
            buildRig(std::make_unique<testsupport::PacedClock>(), config);
        else
            buildRig(std::make_unique<VirtualClock>(), config);
        view->mppt_save->direct_line->setText(saveDir->path());
        view->mppt_save->device_line->setText(QStringLiteral("Cell A"));
        view->mppt_device->pixel_checks[2]->setChecked(true);  // "Pixel 3"
        view->mppt_device->area_spin->setValue(0.0256);
        view->mppt_jv->start_v_spin->setValue(0.0);
        view->mppt_jv->end_v_spin->setValue(1.2);
        view->mppt_settings->duration_spin->setValue(0.0);
        view->mppt_settings->perturb_spin->setValue(20.0);
    }

    // Presses Start and waits for the end of the run.
    bool run() { return runRig(view->mppt_controls->start_btn); }
    QString messages() const { return view->mppt_message->toPlainText(); }
    QStringList savedFiles() const {
        QStringList out;
        for (const QString& sub : {QString(), QString("J-V Data"), QString("Settings")})
            for (const QString& f : QDir(savePath(sub)).entryList(QDir::Files, QDir::Name))
                out << (sub.isEmpty() ? f : sub + "/" + f);
        return out;
    }

private slots:
    void init() {
        fresh();
        build();
    }
    void cleanup() { tearDownRig(); }

    // A run of 36 s on pixel 3: the sweep drawn, tracking points in all three plots,
    // the files written while it runs and "Last Used" saved at the start.
    void trackingRunDrawsAndSaves() {
        view->mppt_settings->duration_spin->setValue(0.01);
        view->mppt_settings->interval_spin->setValue(5);
        QSignalSpy unsaved(presenter.get(), &MaxPowerPointPresenter::unsaved_signal);
        QVERIFY(run());

        QCOMPARE(savedFiles(),
                 QStringList({"Cell A MPPT Light Temperature Data.csv", "Cell A Pixel 3.csv",
                              "Cell A Run Journal.jsonl", "Cell A Run.json", "Cell A Stability Summary.csv",
                              "J-V Data/Cell A Pixel 3 J-V Data.csv", "Settings/Cell A MPPT Settings.csv"}));
        // The stability figures of the tracked pixel: in the tab's table and the summary.
        QCOMPARE(view->mppt_figures->rowCount(), 1);
        QCOMPARE(view->mppt_figures->item(0, 0)->text(), QStringLiteral("Pixel 3"));
        QVERIFY(view->mppt_figures->item(0, 1)->text().toDouble() > 0.0);
        QVERIFY(readFileBytes(savePath("Cell A Stability Summary.csv")).contains("\r\nPixel 3,"));
        // The run record names the other five and says the run completed.
        const QJsonObject record =
            QJsonDocument::fromJson(readFileBytes(savePath("Cell A Run.json"))).object();
        QCOMPARE(record["ending"].toObject()["status"].toString(), QStringLiteral("completed"));
        QCOMPARE(record["files"].toArray().size(), 5);
        const QByteArray tracking = readFileBytes(savePath("Cell A Pixel 3.csv"));
        const int points = tracking.count("\r\n") - 1;
        QVERIFY2(points >= 2, tracking.constData());
        QCOMPARE(readFileBytes(savePath("Cell A MPPT Light Temperature Data.csv")).count("\r\n"), points + 1);
        QCOMPARE(readFileBytes(savePath("J-V Data/Cell A Pixel 3 J-V Data.csv")).count("\r\n"), 1 + 13);
        QVERIFY(readFileBytes(savePath("Settings/Cell A MPPT Settings.csv"))
                    .contains("Measurement Targets,['Pixel 3']\r\n"));
        QVERIFY(QFile::exists(profilePath(profileTabFolder("Max Power Point"), LAST_USED_PROFILE)));

        MaxPowerPointPlot* plot = view->mppt_plot;
        for (QCustomPlot* p :
             {static_cast<QCustomPlot*>(plot->graph_mppt), static_cast<QCustomPlot*>(plot->graph_j),
              static_cast<QCustomPlot*>(plot->graph_v)}) {
            QCOMPARE(p->graphCount(), 1);
            QCOMPARE(p->graph(0)->data()->size(), points);
            QCOMPARE(p->graph(0)->pen().color(), QColor(200, 0, 0));
        }
        QCOMPARE(plot->graph_mppt->legend->itemCount(), 1);
        QCOMPARE(plot->graph_j->legend->itemCount(), 0);
        QCOMPARE(view->mppt_jv_plot->forward_curves["Pixel 3"].graph()->data()->size(), 13);
        QCOMPARE(view->mppt_jv_plot->reverse_curves["Pixel 3"].graph()->data()->size(), 0);

        const QString log = messages();
        QVERIFY(log.contains(QStringLiteral("Measurement started")));
        QVERIFY(log.contains(QStringLiteral("Pixel 3 initial JV sweep.")));
        QVERIFY(log.contains(QStringLiteral("Starting MPPT measurement.")));
        QVERIFY(log.trimmed().endsWith(QStringLiteral("Measurement finished")));
        QCOMPARE(unsaved.size(), 0);
        QVERIFY(!inst->outputEnabled(1));

        // What the operator sees after the run, for a look by eye.
        view->resize(1600, 900);
        view->show();
        QCoreApplication::processEvents();
        QVERIFY(view->grab().save(QStringLiteral(SUNVEXA_BINARY_DIR "/mppt_tab.png")));

        // A second start numbers the files and empties the plots first.
        view->mppt_settings->duration_spin->setValue(0.0);
        QVERIFY(run());
        QVERIFY(QFile::exists(savePath("Cell A Pixel 3 (2).csv")));
        QCOMPARE(plot->graph_mppt->graph(0)->data()->size(), 0);
    }

    // Saving off: nothing written, the final sweep drawn once more, the tab marked unsaved;
    // "Save Data" writes the whole run and clears the mark.
    void savingOffWritesNothingUntilSaveData() {
        view->mppt_save->auto_no->setChecked(true);
        QSignalSpy unsaved(presenter.get(), &MaxPowerPointPresenter::unsaved_signal);
        QVERIFY(run());
        QVERIFY(savedFiles().isEmpty());
        QCOMPARE(view->mppt_jv_plot->forward_curves["Pixel 3"].graph()->data()->size(), 13);
        QCOMPARE(unsaved.size(), 1);

        view->mppt_save->save_btn->click();
        QVERIFY(!presenter->hasUnsavedData());
        QVERIFY(savedFiles().contains("Cell A Run.json"));
        QVERIFY(savedFiles().contains("J-V Data/Cell A Pixel 3 J-V Data.csv"));
        QVERIFY(readFileBytes(savePath("Cell A Pixel 3.csv")).startsWith("Time (s),MPP (W.cm^-2)"));
    }

    // A missing save folder refuses the start before the engine runs; the tabs unlock.
    void missingFolderRefusesTheStart() {
        view->mppt_save->direct_line->setText(saveDir->path() + "/missing");
        QSignalSpy finished(presenter.get(), &MaxPowerPointPresenter::finish_signal);
        view->mppt_controls->start_btn->click();
        QCOMPARE(finished.size(), 1);
        QVERIFY(messages().contains(QStringLiteral("Save directory does not exist")));
        QVERIFY(!messages().contains(QStringLiteral("Measurement started")));
        QVERIFY(inst->commands().isEmpty());
    }

    // No pixel ticked on the riser board: refused in red before any file or command, as
    // the other tabs refuse an empty pixel list.
    void noPixelRefusesTheStartInRed() {
        for (QCheckBox* box : view->mppt_device->pixel_checks) box->setChecked(false);
        QCOMPARE(view->mppt_device->checkedPixel(), 0);
        QSignalSpy finished(presenter.get(), &MaxPowerPointPresenter::finish_signal);
        view->mppt_controls->start_btn->click();
        QCOMPARE(finished.size(), 1);
        QVERIFY(messages().contains(QStringLiteral("No pixel selected.")));
        QVERIFY(view->mppt_message->toHtml().contains(MessageText::colourHex("r"), Qt::CaseInsensitive));
        QVERIFY(!messages().contains(QStringLiteral("Measurement started")));
        QVERIFY(savedFiles().isEmpty());
        QVERIFY(inst->commands().isEmpty());
    }

    // Malformed replies are a communication fault the engine ends itself: no error box,
    // the early end in red in the log, the output off, the tabs unlocked.
    void malformedRepliesEndTheRunAsAFault() {
        sim::SimConfig config = quietConfig();
        config.malformed_replies = true;
        build(config);
        QVERIFY(run());
        QVERIFY(view->errors.isEmpty());
        QVERIFY(!view->error_dialog);
        QVERIFY(
            messages().contains(QStringLiteral("Measurement ended early: Error communicating with system.")));
        QVERIFY(!inst->outputEnabled(1));
        QVERIFY(model->outcome().isFault());
    }

    // Abort during tracking: the run ends at the next check with the output off and the
    // points so far in the tracking file.
    void abortEndsTheRunWithTheOutputOff() {
        build(quietConfig(), true);
        view->mppt_settings->duration_spin->setValue(100.0);
        view->mppt_settings->settle_spin->setValue(1.0);
        QSignalSpy finished(presenter.get(), &MaxPowerPointPresenter::finish_signal);
        view->mppt_controls->start_btn->click();
        QTRY_VERIFY_WITH_TIMEOUT(messages().contains(QStringLiteral("Pixel 3 perturbing voltage.")), 20000);
        view->mppt_controls->stop_btn->click();
        QVERIFY(finished.wait(20000));
        pool.waitForDone(5000);
        QVERIFY(model->outcome().isStopped());
        QVERIFY(!inst->outputEnabled(1));
        QVERIFY(readFileBytes(savePath("Cell A Pixel 3.csv")).startsWith("Time (s),"));
    }
};

QTEST_MAIN(TestMaxPowerPointPresenter)
#include "tst_mpptpresenter.moc"
