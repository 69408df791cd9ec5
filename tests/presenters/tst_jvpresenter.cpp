// The Characterisation presenter end to end: view, presenter and J-V engine against the
// in-process simulated instrument on a virtual clock, with the dialogs answered by the
// test double of the view.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <functional>
#include <memory>

#include "analysis/SolarCharacterisation.h"
#include "base/Clock.h"
#include "models/JVModel.h"
#include "presenters/JVPresenter.h"
#include "sim/Instrument.h"
#include "storage/FileFunctions.h"
#include "storage/FilePathCheck.h"
#include "support/file_support.h"
#include "support/model_fakes.h"
#include "support/presenter_fixture.h"
#include "ui/TavrinWidgets.h"
#include "views/JVView.h"

using namespace sunvexa;

namespace {

// The view with its dialogs answered at once: the pixel-change dialog is acknowledged as
// if OK were pressed, error dialogs are recorded (and still built, non-modal).
using TestView = testsupport::SwitchingView<JVView>;

// A virtual clock that holds the engine at its first wait once `holdWhen` says so, until
// the test releases it: a stop from the interface thread then lands in the middle of a
// sweep on any machine.
class HoldingClock final : public Clock {
public:
    double now() const override { return m_virtual.now(); }
    void sleep(double seconds) override {
        m_virtual.sleep(seconds);
        if (m_held || !holdWhen || !holdWhen()) return;
        m_held = true;
        m_holding = true;
        m_release.tryAcquire(1, 30000);  // bounded, so a failed test cannot hang the engine
        m_holding = false;
    }
    double wallTime() const override { return m_virtual.wallTime(); }

    bool holding() const { return m_holding; }
    void release() { m_release.release(); }
    std::function<bool()> holdWhen;  // asked on the engine's thread

private:
    VirtualClock m_virtual;
    bool m_held = false;  // engine thread only
    std::atomic<bool> m_holding{false};
    QSemaphore m_release;
};

// The labels of a run's sweeps, in measuring order.
QStringList sweepLabels(const MeasuredRun& run) {
    QStringList labels;
    for (const SweepRecord& sweep : run.sweeps) labels << sweep.label.text();
    return labels;
}

}  // namespace

using testsupport::readFileBytes;

class TestJVPresenter : public QObject, testsupport::PresenterRig<models::JVModel, TestView, JVPresenter> {
    Q_OBJECT

private:
    void build(bool holding = false) {
        if (holding)
            buildRig(std::make_unique<HoldingClock>());
        else
            buildRig(std::make_unique<VirtualClock>());
        view->jv_save->direct_line->setText(saveDir->path());
        view->jv_save->device_line->setText(QStringLiteral("Cell A"));
        view->jv_settings->start_v_spin->setValue(-0.2);
        view->jv_settings->end_v_spin->setValue(1.2);
    }

    // Presses Start and waits for the end of the run.
    bool run() { return runRig(view->jv_controls->start_btn); }

    // Presses Start on the holding clock (build(true)), lets `whileHeld` act once the engine
    // is held after `readings` readings, releases it and waits for the end of the run.
    bool runHeldAt(int readings, const std::function<void()>& whileHeld) {
        auto* holding = static_cast<HoldingClock*>(clock.get());
        holding->holdWhen = [this, readings] { return oneshots() >= readings; };
        struct Release {
            HoldingClock* clock;
            ~Release() { clock->release(); }
        } releaseOnExit{holding};
        QSignalSpy finished(presenter.get(), &JVPresenter::finish_signal);
        view->jv_controls->start_btn->click();
        if (!QTest::qWaitFor([holding] { return holding->holding(); }, 20000)) return false;
        whileHeld();
        holding->release();
        if (finished.isEmpty() && !finished.wait(30000)) return false;
        pool.waitForDone(5000);
        return true;
    }
    int oneshots() const {
        return static_cast<int>(inst->commands().filter(QStringLiteral(" oneshot ")).size());
    }

    QString messages() const { return view->jv_message->toPlainText(); }
    QString lastUsedPath() const {
        return profilePath(profileTabFolder("Characterisation"), LAST_USED_PROFILE);
    }

private slots:
    void init() {
        fresh();
        build();
    }

    void cleanup() { tearDownRig(); }

    void constructionCreatesLastUsed() {
        QVERIFY(QFile::exists(lastUsedPath()));
        QCOMPARE(view->jv_controls->settings_box->currentText(), LAST_USED_PROFILE);
        QVERIFY(!view->jv_plot->graph_jv->legend->visible());  // nothing to list yet
    }

    // Four pixels with hysteresis: eight curves, four hues, a legend of four, the figures,
    // the timing messages and the four files; a second run numbers its files.
    void hysteresisRunDrawsSavesAndNumbers() {
        view->jv_settings->hyst_yes->setChecked(true);
        QFile::remove(lastUsedPath());
        QSignalSpy unsaved(presenter.get(), &JVPresenter::unsaved_signal);
        QSignalSpy saved(presenter.get(), &JVPresenter::saved_signal);
        QSignalSpy started(presenter.get(), &JVPresenter::start_signal);
        QVERIFY(run());

        QCustomPlot* plot = view->jv_plot->graph_jv;
        QCOMPARE(plot->graphCount(), 8);
        QCOMPARE(plot->legend->itemCount(), 4);
        QVERIFY(plot->legend->visible());
        QSet<QRgb> hues;
        for (int i = 0; i < 8; ++i) {
            QCPGraph* g = plot->graph(i);
            const bool reverse = i % 2 == 1;
            QCOMPARE(g->name(), QStringLiteral("Pixel %1%2").arg(i / 2 + 1).arg(reverse ? " Reverse" : ""));
            QCOMPARE(g->pen().style(), reverse ? Qt::DashLine : Qt::SolidLine);
            QCOMPARE(g->pen().width(), 2);
            QCOMPARE(g->pen().color(), plot->graph(i - i % 2)->pen().color());
            QCOMPARE(g->data()->size(), 15);  // -0.2 V to 1.2 V in 0.1 V steps
            hues.insert(g->pen().color().rgb());
        }
        QCOMPARE(hues.size(), 4);
        for (int i = 0; i < 4; ++i) {
            auto* item = qobject_cast<QCPPlottableLegendItem*>(plot->legend->item(i));
            QVERIFY(item);
            QCOMPARE(item->plottable()->name(), QStringLiteral("Pixel %1").arg(i + 1));
        }

        const QString results = view->jv_result->toPlainText();
        QVERIFY(results.startsWith(QStringLiteral("Pixel 1\nPCE: ")));
        QVERIFY(results.contains(QStringLiteral("Pixel 4 Reverse\nPCE: ")));
        QCOMPARE(results.count(QStringLiteral("FF: ")), 8);
        QVERIFY(view->jv_result->toHtml().contains(QStringLiteral("text-decoration: underline")));

        const QString log = messages();
        QVERIFY(log.contains(QStringLiteral("Measurement started")));
        QCOMPARE(log.count(QStringLiteral("Total sweep time: ")), 8);
        QCOMPARE(log.count(QStringLiteral("Voltage scan rate: ")), 8);
        QVERIFY(log.contains(QStringLiteral("Data saved to ") + saveDir->path()));
        QVERIFY(log.trimmed().endsWith(QStringLiteral("Measurement finished")));
        QCOMPARE(started.size(), 1);
        QCOMPARE(unsaved.size(), 0);
        QCOMPARE(saved.size(), 2);  // at start and after saving
        QVERIFY(QFile::exists(lastUsedPath()));

        const QByteArray data = readFileBytes(savePath("Cell A J-V Data.csv"));
        QVERIFY(
            data.startsWith("Pixel 1,,Pixel 1 Reverse,,Pixel 2,,Pixel 2 Reverse,,Pixel 3,,Pixel 3 Reverse,,"
                            "Pixel 4,,Pixel 4 Reverse,\r\nV (V),J (A/cm^2),"));
        QCOMPARE(data.count("\r\n"), 17);
        QCOMPARE(readFileBytes(savePath("Cell A Metrics.csv")).count("\r\n"), 9);
        QCOMPARE(readFileBytes(savePath("Cell A Light Temperature Data.csv")).count("\r\n"), 21);
        const QByteArray settings = readFileBytes(savePath("Settings/Cell A J-V Settings.csv"));
        QVERIFY(settings.contains("Start Voltage (V),-0.2\r\n"));
        QVERIFY(settings.contains("Hysteresis I-V,True\r\n"));
        QVERIFY(settings.contains("Pixels to Measure,\"[1, 2, 3, 4]\"\r\n"));
        QVERIFY(!inst->outputEnabled(1));

        QVERIFY(run());
        for (const char* name :
             {"Cell A J-V Data (2).csv", "Cell A Metrics (2).csv", "Cell A Light Temperature Data (2).csv",
              "Settings/Cell A J-V Settings (2).csv"})
            QVERIFY2(QFile::exists(savePath(QString::fromLatin1(name))), name);
        QCOMPARE(view->jv_plot->graph_jv->graphCount(), 8);  // the plot was reset
        QCOMPARE(view->jv_result->toPlainText().count(QStringLiteral("FF: ")), 8);

        // What the operator sees after the run, for a look by eye.
        view->resize(1600, 900);
        view->show();
        QCoreApplication::processEvents();
        QVERIFY(view->grab().save(QStringLiteral(SUNVEXA_BINARY_DIR "/jv_tab.png")));
    }

    void startRefusesMissingSaveFields_data() {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("message");
        QTest::newRow("no label") << "."
                                  << ""
                                  << "No device label entered";
        QTest::newRow("no folder") << ""
                                   << "Cell"
                                   << "No save directory entered";
        QTest::newRow("neither") << ""
                                 << ""
                                 << "No save directory or device label entered";
        QTest::newRow("label with a slash") << "."
                                            << "../Cell" << INVALID_FILE_NAME_MESSAGE;
    }

    void startRefusesMissingSaveFields() {
        QFETCH(QString, directory);
        QFETCH(QString, label);
        QFETCH(QString, message);
        view->jv_save->direct_line->setText(directory == "." ? saveDir->path() : directory);
        view->jv_save->device_line->setText(label);
        if (label.contains('/')) {
            // Typed text cannot hold it; a profile can.
            TextRecord profile = TextRecord::fromSettings(view->getSettings());
            profile.section("SAVE").set("device", label);
            view->setSettings(profile);
            QCOMPARE(view->jv_save->device_line->text(), label);
        }
        QFile::remove(lastUsedPath());
        QSignalSpy started(presenter.get(), &JVPresenter::start_signal);
        QSignalSpy finished(presenter.get(), &JVPresenter::finish_signal);
        view->jv_controls->start_btn->click();

        QCOMPARE(started.size(), 1);
        QCOMPARE(finished.size(), 1);
        QVERIFY(!presenter->isRunning());
        QVERIFY(!QFile::exists(lastUsedPath()));
        QVERIFY(!messages().contains(QStringLiteral("Measurement started")));
        QVERIFY(messages().endsWith(message));
        QVERIFY(view->jv_message->toHtml().contains(MessageText::colourHex("r"), Qt::CaseInsensitive));
        QVERIFY(inst->commands().isEmpty());
    }

    // Auto-save off: the tab is marked unsaved; the next start asks before it discards
    // the data, keeps it when told no, and clears the mark first when told yes.
    void autoSaveOffMarksUnsaved() {
        view->jv_save->auto_no->setChecked(true);
        QSignalSpy unsaved(presenter.get(), &JVPresenter::unsaved_signal);
        QSignalSpy saved(presenter.get(), &JVPresenter::saved_signal);
        QVERIFY(run());
        QCOMPARE(unsaved.size(), 1);
        QCOMPARE(saved.size(), 1);
        QVERIFY(presenter->hasUnsavedData());
        QVERIFY(QDir(saveDir->path()).entryList(QDir::Files).isEmpty());
        const int sweeps = int(presenter->result.sweeps.size());
        QVERIFY(sweeps > 0);

        QSignalSpy startedAgain(presenter.get(), &JVPresenter::start_signal);
        int asked = 0;
        bool discard = false;
        presenter->discardUnsaved = [&](QWidget*) {
            ++asked;
            return discard;
        };
        saved.clear();
        view->jv_controls->start_btn->click();
        QCOMPARE(asked, 1);
        QCOMPARE(startedAgain.size(), 0);
        QCOMPARE(int(presenter->result.sweeps.size()), sweeps);  // kept for "Save Data"
        QVERIFY(presenter->hasUnsavedData());

        discard = true;
        view->jv_controls->start_btn->click();
        QCOMPARE(asked, 2);
        QCOMPARE(saved.size(), 1);  // emitted before the run begins
        QCOMPARE(startedAgain.size(), 1);
        QVERIFY(!QDir(saveDir->path()).exists("Cell A J-V Data.csv"));
        QSignalSpy finished(presenter.get(), &JVPresenter::finish_signal);
        QVERIFY(finished.wait(20000));
    }

    // The files of a run are written on the measurement's thread: they are on disk once
    // that thread is done, before the window has taken a single event of the run (a slow
    // disk never holds it); the window then writes the record and marks the tab saved.
    void filesAreWrittenOffTheInterfaceThread() {
        QSignalSpy saved(presenter.get(), &JVPresenter::saved_signal);
        QSignalSpy finished(presenter.get(), &JVPresenter::finish_signal);
        view->jv_controls->start_btn->click();
        QVERIFY(pool.waitForDone(30000));
        QVERIFY(QFile::exists(savePath("Cell A J-V Data.csv")));
        QVERIFY(QFile::exists(savePath("Cell A Metrics.csv")));
        // The record made at the start says the run is still under way.
        const auto status = [this] {
            return QJsonDocument::fromJson(readFileBytes(savePath("Cell A Run.json")))
                .object()["ending"]
                .toObject()["status"]
                .toString();
        };
        QCOMPARE(status(), QStringLiteral("running"));
        QVERIFY(finished.wait(10000));
        QCOMPARE(status(), QStringLiteral("completed"));
        QCOMPARE(saved.size(), 2);  // at start and after the save
        QVERIFY(messages().contains(QStringLiteral("Data saved to ") + saveDir->path()));
    }

    // A run stopped with automatic saving on writes no data file but its record (stopped,
    // naming no file), and is marked unsaved; "Save Data" then writes it.
    void stoppedRunIsKeptForSaveData() {
        view->jv_device->switch_box->setCurrentIndex(2);  // Manual
        view->jv_device->pixel_spin->setValue(2);
        view->onSwitch = [this](int pixel) {
            if (pixel == 2) view->jv_controls->stop_btn->click();
        };
        QSignalSpy unsaved(presenter.get(), &JVPresenter::unsaved_signal);
        QSignalSpy saved(presenter.get(), &JVPresenter::saved_signal);
        QVERIFY(run());
        QCOMPARE(view->switches, (QList<int>{1, 2}));
        QCOMPARE(sweepLabels(presenter->result), QStringList{"1"});
        QCOMPARE(unsaved.size(), 1);
        QCOMPARE(QDir(saveDir->path()).entryList(QDir::Files),
                 (QStringList{"Cell A Run Journal.jsonl", "Cell A Run.json"}));
        const QJsonObject record =
            QJsonDocument::fromJson(readFileBytes(savePath("Cell A Run.json"))).object();
        QCOMPARE(record["ending"].toObject()["status"].toString(), QStringLiteral("stopped"));
        QVERIFY(record["files"].toArray().isEmpty());
        QVERIFY(!inst->outputEnabled(1) && !inst->outputEnabled(2));

        saved.clear();
        view->jv_save->save_btn->click();
        QCOMPARE(saved.size(), 1);
        QVERIFY(QFile::exists(savePath("Cell A J-V Data.csv")));
        QVERIFY(QFile::exists(savePath("Cell A Metrics.csv")));
        QVERIFY(QFile::exists(savePath("Settings/Cell A J-V Settings.csv")));
        QVERIFY(readFileBytes(savePath("Settings/Cell A J-V Settings.csv"))
                    .contains("Pixel Switching,Manual\r\n"));
    }

    // Abort lands mid-sweep: at most the point in progress is measured after it, and the
    // output is switched off.
    void abortStopsWithinOnePoint() {
        build(true);
        view->jv_settings->start_v_spin->setValue(-1.0);
        view->jv_settings->end_v_spin->setValue(1.0);
        view->jv_settings->inc_v_spin->setValue(0.01);
        int oneshotsAtStop = 0;
        bool stoppedAtOnce = false;
        QVERIFY(runHeldAt(30, [&] {
            view->jv_controls->stop_btn->click();
            // Acknowledged at once, while the engine is still held in its exchange.
            stoppedAtOnce = messages().contains(QStringLiteral("Measurement stopped"));
            oneshotsAtStop = oneshots();
        }));
        QVERIFY(stoppedAtOnce);
        QVERIFY(oneshotsAtStop >= 30);
        QVERIFY2(oneshots() <= oneshotsAtStop + 1, qPrintable(QString::number(oneshots() - oneshotsAtStop)));
        QVERIFY(oneshots() < 4 * 201);
        QVERIFY(!inst->outputEnabled(1));
        const QStringList sent = inst->commands();
        int lastOneshot = -1;
        for (int i = 0; i < sent.size(); ++i)
            if (sent[i].contains(QStringLiteral(" oneshot "))) lastOneshot = i;
        QVERIFY(sent.lastIndexOf(QStringLiteral("smu1 set enabled False")) > lastOneshot);
    }

    // The connection closes in the middle of a sweep: the log says in red that the run
    // ended early, with the engine's message and the channel's own words; the points so far
    // are kept and the output is off.
    void faultPrintsTheEarlyEnding() {
        build(true);
        QVERIFY(runHeldAt(10, [this] {
            sim::SimConfig config = inst->config();
            config.drop_at_command = static_cast<int>(inst->commands().size()) + 1;  // the next exchange
            inst->setConfig(config);
        }));

        const QString line = QStringLiteral(
            "Measurement ended early: Error communicating with system, check the connection and try "
            "again. (Connection closed by the simulated instrument)");
        QVERIFY2(messages().contains(line), qPrintable(messages()));
        QTextDocument* log = view->jv_message->document();
        QTextCursor found = log->find(QStringLiteral("Measurement ended early"));
        QVERIFY(!found.isNull());
        QCOMPARE(found.charFormat().foreground().color(),
                 QColor(QLatin1Char('#') + MessageText::colourHex(QStringLiteral("r"))));
        QVERIFY(!messages().contains(QStringLiteral("Measurement stopped")));
        QVERIFY(presenter->result.sweeps.at(0).voltage.size() >= 2);
        QVERIFY(!inst->outputEnabled(1));
    }

    void rejectedSettingsShowTheErrorDialog() {
        view->jv_settings->inc_v_spin->setValue(0.0);
        QSignalSpy unsaved(presenter.get(), &JVPresenter::unsaved_signal);
        QVERIFY(run());
        QCOMPARE(view->errors, QStringList{"Voltage increment cannot be zero."});
        QVERIFY(view->error_dialog);
        QCOMPARE(view->error_dialog->text(), QStringLiteral("Voltage increment cannot be zero."));
        QCOMPARE(view->error_dialog->windowTitle(), QStringLiteral("An Error Has Occurred"));
        QVERIFY(!view->error_dialog->isModal());
        QVERIFY(presenter->result.isEmpty());
        QVERIFY(!messages().contains(QStringLiteral("Measurement started")));  // refused before the run
        QCOMPARE(unsaved.size(), 0);

        // A second failure replaces the first box.
        QPointer<QMessageBox> first = view->error_dialog;
        view->jv_settings->inc_v_spin->setValue(0.1);
        view->jv_settings->end_v_spin->setValue(-0.2);
        QVERIFY(run());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first.isNull());
        QCOMPARE(view->error_dialog->text(), QStringLiteral("Start and end voltage cannot be equal."));
    }

    // Manual switching asks once per pixel, not for sweeps back; closing the real dialog
    // with Escape or the window's close button continues as OK does. While the dialog is
    // up, the bar and the progress line say what the run waits for.
    void manualSwitchingAsksPerPixel() {
        view->jv_settings->hyst_yes->setChecked(true);
        view->jv_device->switch_box->setCurrentIndex(2);
        view->jv_device->pixel_spin->setValue(2);
        view->useRealSwitchDialog = true;
        QSignalSpy progress(presenter.get(), &MeasurementPresenter::progress_signal);
        QStringList texts, bars, lines;
        int closes = 0;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&] {
            QMessageBox* box = view->pixel_switch_dialog;
            if (!box->isVisible()) return;
            texts << box->text();
            bars << view->progress_bar->text();
            lines << progress.last()[1].toString().section(QStringLiteral(", "), -1);
            QCOMPARE(box->windowTitle(), QStringLiteral("Change Pixel"));
            if (closes++ == 0)
                QTest::keyClick(box, Qt::Key_Escape);
            else
                box->close();
        });
        closer.start(5);
        QVERIFY(run());
        QCOMPARE(texts, (QStringList{"Connect to pixel 1", "Connect to pixel 2"}));
        QCOMPARE(bars, (QStringList{"waiting for pixel 1", "waiting for pixel 2"}));
        QCOMPARE(lines, bars);
        QCOMPARE(sweepLabels(presenter->result), (QStringList{"1", "1 Reverse", "2", "2 Reverse"}));
        QCOMPARE(view->jv_plot->graph_jv->graphCount(), 4);
    }

    void missingSaveFolderAtTheEnd() {
        view->jv_save->direct_line->setText(saveDir->filePath("gone"));
        QSignalSpy saved(presenter.get(), &JVPresenter::saved_signal);
        QVERIFY(run());
        QVERIFY(messages().contains(SAVE_DIRECTORY_MISSING_MESSAGE));
        QVERIFY(!messages().contains(QStringLiteral("Data saved to")));
        QCOMPARE(saved.size(), 1);  // only the one at start
        QVERIFY(QDir(saveDir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    void saveDataWithoutResult() {
        view->jv_save->save_btn->click();
        QVERIFY(messages().endsWith(QStringLiteral("No data to save")));
    }

    void resultsOfTheWorkedExample() {
        const std::vector<double> v = {-0.2, -0.1, 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
        std::vector<double> j;
        for (double x : v) j.push_back(0.1 * x * x + 0.02 * x - 0.02);
        const MetricMap metrics = SolarCharacterisation::calculateMetrics(v, j, 0.1, 0.1);
        const auto lines = JVPresenter::formatResults(metrics);
        QStringList shown;
        for (const auto& l : lines) shown << l.first + ": " + l.second;
        QCOMPARE(shown, (QStringList{"PCE: 2.40 %", "FF: 33.50 %", "J<sub>sc</sub>: -20 mA.cm<sup>-2</sup>",
                                     "V<sub>oc</sub>: 358.3 mV", "P<sub>max</sub>: 240 μW",
                                     "R<sub>sh</sub>: 25 Ω.cm<sup>2</sup>",
                                     "R<sub>S</sub>: 10.91 Ω.cm<sup>2</sup>"}));
    }

    // The start lockout keeps start unusable even when discovery refills the list.
    void lockoutAndAddresses() {
        QSignalSpy address(view.get(), &JVView::address_signal);
        presenter->setDeviceAddresses({});
        QVERIFY(!view->jv_controls->start_btn->isEnabled());
        QCOMPARE(address.size(), 0);
        presenter->setDeviceAddresses({{2, QStringLiteral("192.168.0.7")}});
        QVERIFY(view->jv_controls->start_btn->isEnabled());
        QCOMPARE(address.size(), 1);
        QCOMPARE(address.first().first().toString(), QStringLiteral("192.168.0.7"));

        presenter->setEnabled(false);
        QVERIFY(!view->jv_controls->start_btn->isEnabled());
        QVERIFY(view->jv_controls->stop_btn->isEnabled());
        QVERIFY(!view->jv_settings->isEnabled() && !view->jv_save->save_btn->isEnabled());
        presenter->setDeviceAddresses({{1, QStringLiteral("COM3")}});
        QVERIFY(!view->jv_controls->start_btn->isEnabled());
        presenter->setEnabled(true);
        QVERIFY(view->jv_controls->start_btn->isEnabled() && view->jv_device->isEnabled());
    }

    // A saved profile restores the four panels; one without its DEVICE section keeps what
    // was applied before it and reports the loading error.
    void profilesRestoreThePanels() {
        view->jv_settings->inc_v_spin->setValue(0.05);
        view->jv_device->area_spin->setValue(0.16);
        view->jv_save->device_line->setText(QStringLiteral("Cell 100%"));
        presenter->saveSettings(QStringLiteral("Mine"));
        const SettingsRecord saved = view->getSettings();
        QCOMPARE(view->jv_controls->settings_box->currentText(), QStringLiteral("Mine"));

        view->jv_settings->inc_v_spin->setValue(0.2);
        view->jv_device->area_spin->setValue(1.0);
        view->jv_save->device_line->setText(QStringLiteral("Other"));
        presenter->loadSettings(QStringLiteral("Mine"));
        QVERIFY(view->getSettings() == saved);

        TextRecord partial = TextRecord::fromSettings(saved);
        TextRecord broken;
        for (const auto& [name, section] : partial.items())
            if (name != QLatin1String("DEVICE")) broken.section(name) = section;
        broken.section("JV").set("inc_v", "0.3");
        writeConfigFile(profileTabFolder("Characterisation"), QStringLiteral("Broken"), broken);
        presenter->loadSettings(QStringLiteral("Broken"));
        QCOMPARE(view->jv_settings->inc_v_spin->value(), 0.3);
        QCOMPARE(view->jv_save->device_line->text(), QStringLiteral("Cell 100%"));
        QVERIFY(messages().endsWith(
            QStringLiteral("Error loading settings, see the log file for more details.")));
    }

    void cursorReadout() {
        view->jv_plot->updateLabels({0.01235, -0.0201});
        QCOMPARE(view->jv_plot->x_value->text(), QStringLiteral("12.35 "));
        QCOMPARE(view->jv_plot->x_unit->text(), QStringLiteral("mV"));
        QCOMPARE(view->jv_plot->y_value->text(), QStringLiteral("-20.1 "));
        QCOMPARE(view->jv_plot->y_unit->text(), QStringLiteral("mA.cm<sup>-2</sup>"));
    }
};

QTEST_MAIN(TestJVPresenter)
#include "tst_jvpresenter.moc"
