// The Lifetime presenter end to end: view, presenter and lifetime engine against the
// in-process simulated instrument on a virtual clock, with the dialogs answered by the
// test double of the view.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>
#include <memory>

#include "base/Clock.h"
#include "models/LifetimeModel.h"
#include "presenters/LifetimePresenter.h"
#include "sim/Instrument.h"
#include "storage/FileFunctions.h"
#include "storage/RunDetails.h"
#include "support/file_support.h"
#include "support/gui_support.h"
#include "support/presenter_fixture.h"
#include "views/LifetimeView.h"

using namespace sunvexa;
using testsupport::readFileBytes;

namespace {

int lineCount(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().count("\r\n") : -1;
}

}  // namespace

class TestLifePresenter : public QObject,
                          testsupport::PresenterRig<models::LifetimeModel,
                                                    testsupport::AnsweringView<LifetimeView>, LifePresenter> {
    Q_OBJECT

private:
    QDateTime arrival;

    void build() {
        buildRig(std::make_unique<VirtualClock>());
        // One J-V file name per pass, ten minutes apart.
        arrival = QDateTime(QDate(2024, 5, 17), QTime(14, 3, 9));
        presenter->localTime = [this] {
            const QDateTime t = arrival;
            arrival = arrival.addSecs(600);
            return t;
        };
        view->life_save->direct_line->setText(saveDir->path());
        view->life_save->device_line->setText(QStringLiteral("Cell A"));
        view->life_save->auto_yes->setChecked(true);
        view->life_iv->start_v_spin->setValue(-0.2);
        view->life_iv->end_v_spin->setValue(1.2);
        view->life_iv->hyst_yes->setChecked(true);
        const auto boxes = view->life_device->pixelBoxes();
        for (int i = 0; i < boxes.size(); ++i) boxes[i]->setChecked(i < 2);
        view->life_settings->duration_spin->setValue(0.34);  // passes at 0, 10 and 20 minutes
        view->life_settings->interval_spin->setValue(10.0);
    }

    bool run() { return runRig(view->life_controls->start_btn); }

    QString messages() const { return view->life_message->toPlainText(); }

    // The save folder moved away as pass `gone` arrives (before it is written) and made
    // again, empty, as pass `back` arrives (0: never); returns where it went.
    QString removeFolderAtPass(int gone, int back) {
        const QString folder = saveDir->path(), aside = folder + QStringLiteral("-aside");
        auto passes = std::make_shared<int>(0);
        const auto arrival = presenter->localTime;
        presenter->localTime = [=] {
            ++*passes;
            if (*passes == gone) QDir().rename(folder, aside);
            if (*passes == back) QDir().mkdir(folder);
            return arrival();
        };
        return aside;
    }

    static QJsonObject runRecord(const QString& path) {
        return QJsonDocument::fromJson(readFileBytes(path)).object();
    }

private slots:
    void init() {
        fresh();
        build();
    }

    void cleanup() { tearDownRig(); }

    // Three passes of pixels 1 and 2 with hysteresis: plots, messages, files; a second
    // start writes numbered files and appends only there.
    void threePassesPlotAndAppend() {
        QSignalSpy unsaved(presenter.get(), &LifePresenter::unsaved_signal);
        QVERIFY(run());

        const LifetimePlot* plot = view->life_plot;
        for (SingleYPlot* p : plot->plots) {
            QCOMPARE(p->graphCount(), 2);
            QCOMPARE(p->graph(0)->data()->size(), 3);
        }
        QCOMPARE(plot->plots[0]->legend->itemCount(), 2);
        const LifetimeJVPlot* jv = view->life_jv_plot;
        QCOMPARE(jv->graph_jv->graphCount(), 4);
        QCOMPARE(jv->curves[2].reverse.graph()->data()->size(), 15);  // the last pass's curve only
        QCOMPARE(jv->curves[2].reverse.graph()->pen().style(), Qt::DashLine);

        const QString log = messages();
        QVERIFY(log.contains(QStringLiteral("Measurement started")));
        QCOMPARE(log.count(QStringLiteral("Holding at ")), 3);
        QVERIFY(log.trimmed().endsWith(QStringLiteral("Measurement finished")));
        QCOMPARE(unsaved.size(), 0);

        for (const QString name :
             {"Cell A Pixel 1.csv", "Cell A Pixel 1 Reverse.csv", "Cell A Pixel 2.csv",
              "Cell A Pixel 2 Reverse.csv", "Cell A Lifetime Light Temperature Data.csv"})
            QCOMPARE(lineCount(savePath(name)), 4);
        QCOMPARE(QDir(savePath("J-V Data")).entryList(QDir::Files).size(), 3);
        QVERIFY(QFile::exists(savePath("J-V Data/24-05-17_14-23-09 J-V Data.csv")));
        QCOMPARE(lineCount(savePath("Settings/Cell A Lifetime Settings.csv")), 15);
        QVERIFY(QFile::exists(profilePath(profileTabFolder("Lifetime"), LAST_USED_PROFILE)));

        // The second start (one pass): numbered files, and the plots start again.
        view->life_settings->duration_spin->setValue(0.01);
        QVERIFY(run());
        QCOMPARE(lineCount(savePath("Cell A Pixel 1 (2).csv")), 2);
        QCOMPARE(lineCount(savePath("Cell A Pixel 1.csv")), 4);
        QCOMPARE(plot->plots[0]->graph(0)->data()->size(), 1);
    }

    // The run's conditions entered in the "Run Details" dialog go with the run (its record
    // and its stability summary) and with the profile; a profile without them (one saved
    // before they existed) loads with none, and no file of a run without them changes.
    void runDetailsGoWithTheRunAndTheProfile() {
        QPushButton* button = view->life_save->details_btn;
        sunvexa::test::actOnNextModal(QStringLiteral("Run Details"), [](QWidget* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("light_source"))
                ->setText(QStringLiteral("LED, class AAA"));
            dialog->findChild<QLineEdit*>(QStringLiteral("protocol"))->setText(QStringLiteral("ISOS-L-1"));
            static_cast<QDialog*>(dialog)->accept();
        });
        button->click();
        QCOMPARE(view->runDetails().value(QStringLiteral("protocol")), QStringLiteral("ISOS-L-1"));
        QVERIFY(button->toolTip().contains(QStringLiteral("Light Source: LED, class AAA")));
        // Cancel keeps what was there.
        sunvexa::test::actOnNextModal(QStringLiteral("Run Details"), [](QWidget* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("protocol"))->setText(QStringLiteral("ISOS-D-1"));
            static_cast<QDialog*>(dialog)->reject();
        });
        button->click();
        QCOMPARE(view->runDetails().value(QStringLiteral("protocol")), QStringLiteral("ISOS-L-1"));

        QVERIFY(run());
        const QJsonObject conditions = runRecord(savePath("Cell A Run.json"))["conditions"].toObject();
        QCOMPARE(conditions["light_source"].toString(), QStringLiteral("LED, class AAA"));
        QCOMPARE(conditions["atmosphere"].toString(), QString());
        QVERIFY(readFileBytes(savePath("Cell A Stability Summary.csv")).contains(",Light Source,"));

        // The profile keeps them; loading one without them clears them.
        const QString folder = profileTabFolder(QStringLiteral("Lifetime"));
        presenter->saveSettings(QStringLiteral("Aged"));
        QVERIFY(readFileBytes(profilePath(folder, QStringLiteral("Aged"))).contains("[RUN DETAILS]"));
        view->setRunDetails({});
        presenter->loadSettings(QStringLiteral("Aged"));
        QCOMPARE(view->runDetails().value(QStringLiteral("light_source")), QStringLiteral("LED, class AAA"));
        TextRecord older = readConfigFile(folder, QStringLiteral("Aged"));
        TextRecord withoutDetails;
        for (const auto& [name, section] : older.items())
            if (name != RUN_DETAILS_SECTION) withoutDetails.section(name) = section;
        writeConfigFile(folder, QStringLiteral("Older"), withoutDetails);
        presenter->loadSettings(QStringLiteral("Older"));
        QVERIFY(view->runDetails().empty());
        QVERIFY(!messages().contains(QStringLiteral("Error loading settings")));
        QVERIFY(!view->getSettings().contains(RUN_DETAILS_SECTION));
    }

    // Saving off: nothing written during the run, the tab marked; "Save Data" writes the
    // whole run.
    void savingOffCreatesNothingUntilSaveData() {
        view->life_save->auto_no->setChecked(true);
        QVERIFY(run());
        QVERIFY(QDir(saveDir->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
        QCOMPARE(view->life_plot->plots[0]->graph(0)->data()->size(), 3);
        QCOMPARE(presenter->resultFiles().kept().results(), 3);
        QVERIFY(presenter->hasUnsavedData());

        view->life_save->save_btn->click();
        QVERIFY(!presenter->hasUnsavedData());
        QCOMPARE(lineCount(savePath("Cell A Pixel 2 Reverse.csv")), 4);
        QCOMPARE(QDir(savePath("J-V Data")).entryList(QDir::Files).size(), 3);
        QVERIFY(QFile::exists(savePath("Cell A Run.json")));
    }

    // The save folder removed after the first pass and back (empty) two passes later:
    // passes 2 and 3 wait in memory and go to disk with the fourth; at the end every pass
    // is in the files, each file with its header, the "J-V Data" folder holds every pass,
    // and the run record says what happened.
    void folderRemovedAndBackMidRun() {
        view->life_settings->duration_spin->setValue(0.67);  // five passes, ten minutes apart
        const QString aside = removeFolderAtPass(2, 4);
        QSignalSpy unsaved(presenter.get(), &LifePresenter::unsaved_signal);
        QSignalSpy saved(presenter.get(), &LifePresenter::saved_signal);
        QVERIFY(run());
        QVERIFY(QDir(aside).removeRecursively());

        QCOMPARE(messages().count(QStringLiteral("Error saving data")), 2);
        QVERIFY(messages().contains(QStringLiteral("Data saved to ") + saveDir->path()));
        QCOMPARE(unsaved.size(), 1);  // when pass 2 could not be written
        QCOMPARE(saved.size(), 2);    // at the start, and when the folder came back
        QVERIFY(!presenter->hasUnsavedData());
        for (const QString name : {"Cell A Pixel 1.csv", "Cell A Pixel 1 Reverse.csv", "Cell A Pixel 2.csv",
                                   "Cell A Pixel 2 Reverse.csv"}) {
            QCOMPARE(lineCount(savePath(name)), 6);
            QVERIFY(readFileBytes(savePath(name)).startsWith("Time (s),PCE (%),FF (%)"));
        }
        QCOMPARE(lineCount(savePath("Cell A Lifetime Light Temperature Data.csv")), 6);
        const QStringList passes = QDir(savePath("J-V Data")).entryList(QDir::Files);
        QCOMPARE(passes.size(), 5);
        for (const QString& pass : passes)
            QVERIFY(readFileBytes(savePath("J-V Data/" + pass)).startsWith("Pixel 1,,Pixel 1 Reverse,"));
        QCOMPARE(lineCount(savePath("Settings/Cell A Lifetime Settings.csv")), 15);

        const QJsonObject record = runRecord(savePath("Cell A Run.json"));
        QCOMPARE(record["ending"].toObject()["status"].toString(), QStringLiteral("completed"));
        const QJsonArray files = record["files"].toArray();
        QCOMPARE(files.size(), 4 + 1 + 5 + 1 + 1);  // metrics, light, passes, settings, summary
        // Each label's stability figures, forward and reverse apart, in the tab's table.
        QCOMPARE(view->life_figures->rowCount(), 4);
        QCOMPARE(view->life_figures->item(1, 0)->text(), QStringLiteral("Pixel 1 Reverse"));
        for (const QJsonValue& file : files) QVERIFY(QFile::exists(savePath(file.toString())));
        const QJsonObject saving = record["saving"].toObject();
        QCOMPARE(saving["complete"].toBool(), true);
        const QJsonObject late = saving["late"].toArray().at(0).toObject();
        QCOMPARE(late["passes"].toArray(), (QJsonArray{2, 3}));
        QVERIFY(late["written"].isString());
        QCOMPARE(saving["rewritten"].toArray().size(), 4 + 1 + 1 + 1);  // the first pass's files
    }

    // A folder that never comes back: the tab stays marked, and "Save Data" to another
    // folder chosen on the panel writes the whole run there, with its record.
    void saveDataAfterTheFolderNeverCameBack() {
        const QString aside = removeFolderAtPass(2, 0);
        QVERIFY(run());
        QVERIFY(presenter->hasUnsavedData());
        QVERIFY(messages().contains(QStringLiteral("Error saving the run record")) ||
                messages().contains(QStringLiteral("Save directory does not exist")));

        QTemporaryDir other;
        presenter->directoryChooser = [&other](QWidget*, const QString&) { return other.path(); };
        view->life_save->direct_line->open->trigger();
        view->life_save->save_btn->click();
        QVERIFY(!presenter->hasUnsavedData());
        const auto otherPath = [&other](const QString& name) { return other.filePath(name); };
        QCOMPARE(lineCount(otherPath("Cell A Pixel 1.csv")), 4);
        QCOMPARE(lineCount(otherPath("Cell A Lifetime Light Temperature Data.csv")), 4);
        QCOMPARE(QDir(otherPath("J-V Data")).entryList(QDir::Files).size(), 3);
        QVERIFY(QFile::exists(otherPath("Settings/Cell A Lifetime Settings.csv")));
        const QJsonObject saving = runRecord(otherPath("Cell A Run.json"))["saving"].toObject();
        QCOMPARE(saving["complete"].toBool(), true);
        const QJsonObject late = saving["late"].toArray().at(0).toObject();
        QCOMPARE(late["passes"].toArray(), (QJsonArray{2, 3}));
        QVERIFY(late["written"].isString());
        // The first folder is as it was left, the run's first pass in it.
        QCOMPARE(lineCount(aside + "/Cell A Pixel 1.csv"), 2);
        QVERIFY(QDir().rename(aside, saveDir->path()));
    }

    void missingSaveFieldsStartNothing() {
        view->life_save->direct_line->setText(QString());
        view->life_save->device_line->setText(QString());
        QSignalSpy finished(presenter.get(), &LifePresenter::finish_signal);
        view->life_controls->start_btn->click();
        QCOMPARE(finished.size(), 1);  // at once
        QVERIFY(messages().contains(QStringLiteral("No save directory or device label entered")));
        QVERIFY(!presenter->isRunning());
        pool.waitForDone(5000);
        QVERIFY(inst->commands().isEmpty());
    }

    // The tab's progress over a whole run: the percentages never go back, the last
    // signal says 100 % with the run's length, and the bar shows 100 %.
    void progressReachesHundred() {
        QSignalSpy progress(presenter.get(), &MeasurementPresenter::progress_signal);
        QVERIFY(run());
        QVERIFY(progress.size() >= 4);  // the start, three passes and the end
        int last = 0;
        for (const auto& args : progress) {
            QVERIFY(args[0].toInt() >= last);
            last = args[0].toInt();
        }
        QCOMPARE(progress.first()[2].toBool(), true);
        const QList<QVariant> end = progress.last();
        QCOMPARE(end[0].toInt(), 100);
        QVERIFY2(end[1].toString().startsWith(QStringLiteral("100 % — Elapsed 0:2")),
                 qPrintable(end[1].toString()));
        QCOMPARE(end[2].toBool(), false);
        QCOMPARE(view->progress_bar->value(), 100);
    }

    // Stop: the bar and the line say "stopping…" at once; the run ends short of 100 %
    // (the tab's stop counts, even should the engine have ended on its own).
    void stopSaysStopping() {
        QSignalSpy progress(presenter.get(), &MeasurementPresenter::progress_signal);
        QSignalSpy finished(presenter.get(), &LifePresenter::finish_signal);
        view->life_controls->start_btn->click();
        view->life_controls->stop_btn->click();
        QCOMPARE(view->progress_bar->text(), QStringLiteral("stopping…"));
        QVERIFY(progress.last()[1].toString().endsWith(QStringLiteral(", stopping…")));
        QVERIFY(finished.size() == 1 || finished.wait(20000));
        pool.waitForDone(5000);
        QVERIFY(progress.last()[0].toInt() < 100);
        QCOMPARE(progress.last()[2].toBool(), false);
        QVERIFY(!view->progress_bar->text().contains(QStringLiteral("stopping")));
    }

    // Malformed replies are a communication fault the engine ends itself: no error dialog,
    // the early end in red in the log, the output off. (With a hold between passes a failed
    // pass would not end the run.)
    void malformedRepliesEndTheRunAsAFault() {
        sim::SimConfig config = inst->config();
        config.malformed_replies = true;
        inst->setConfig(config);
        view->life_save->auto_no->setChecked(true);
        view->life_settings->interval_spin->setValue(0.0);
        QVERIFY(run());
        QVERIFY(view->errors.isEmpty());
        QVERIFY(!view->error_dialog);
        QVERIFY(
            messages().contains(QStringLiteral("Measurement ended early: Error communicating with system.")));
        QVERIFY(!inst->outputEnabled(1));
        QVERIFY(model->outcome().isFault());
    }
};

QTEST_MAIN(TestLifePresenter)
#include "tst_lifepresenter.moc"
