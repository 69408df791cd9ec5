// How every tab ends a run that the instrument cut short, one table over the four tabs:
// the simulated instrument starts answering with malformed replies in the middle of a
// run, and each tab must keep the points measured before (in its result and its files),
// say once in red that the run ended early and why, leave the output off, show no error
// box, and mark the tab unsaved only where its data is not on disk. An Abort pressed
// after Start but before the run's thread has begun stops the run all the same.
#include <QDir>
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
#include <QtTest>
#include <atomic>
#include <cctype>
#include <functional>
#include <memory>

#include "base/Clock.h"
#include "models/JVModel.h"
#include "models/LifetimeModel.h"
#include "models/MaxPowerPointModel.h"
#include "models/StabilisedModel.h"
#include "presenters/JVPresenter.h"
#include "presenters/LifetimePresenter.h"
#include "presenters/MaxPowerPointPresenter.h"
#include "presenters/StabilisedPresenter.h"
#include "sim/Instrument.h"
#include "support/file_support.h"
#include "support/presenter_fixture.h"
#include "ui/TavrinWidgets.h"
#include "views/JVView.h"
#include "views/LifetimeView.h"
#include "views/MaxPowerPointView.h"
#include "views/SettingsView.h"
#include "views/StabilisedView.h"

using namespace sunvexa;

namespace {

// Passes everything through, and turns the instrument's malformed replies on just before
// the given reading command (counted over all connections) is sent.
class FaultingConnection final : public kestrune::Connection {
public:
    struct Trigger {
        std::shared_ptr<sim::Instrument> instrument;
        QString reading;  // the command of one reading, e.g. " oneshot "
        int faultAt = 0;  // the reading (from 1) that gets the first malformed reply
        std::atomic<int> seen{0};
    };
    FaultingConnection(std::unique_ptr<kestrune::Connection> inner, std::shared_ptr<Trigger> trigger)
        : m_inner(std::move(inner)), m_trigger(std::move(trigger)) {}

    QString read(bool wait) override { return m_inner->read(wait); }
    void write(const QString& cmd) override {
        if (cmd.contains(m_trigger->reading) && ++m_trigger->seen == m_trigger->faultAt) {
            sim::SimConfig config = m_trigger->instrument->config();
            config.malformed_replies = true;
            m_trigger->instrument->setConfig(config);
        }
        m_inner->write(cmd);
    }
    void close() override { m_inner->close(); }
    QByteArray readUpTo(int maxBytes) override { return m_inner->readUpTo(maxBytes); }

private:
    std::unique_ptr<kestrune::Connection> m_inner;
    std::shared_ptr<Trigger> m_trigger;
};

using testsupport::buildTab;
using testsupport::BuiltTab;

void onlyFirstPixel(DeviceSettings* device) {
    const auto boxes = device->pixelBoxes();
    for (int i = 0; i < boxes.size(); ++i) boxes[i]->setChecked(i == 0);
}

struct Tab {
    const char* name;
    std::function<BuiltTab(const kestrune::InstrumentContext&, QThreadPool*)> build;
    // Sets the tab's own panels for a short run of pixel 1 (or "Pixel 1").
    std::function<void(MeasurementView*)> configure;
    QString reading;  // the instrument command of one reading
    int readingsPerPoint;
    QString dataFile;             // the file with the points, relative to the folder (a folder: its one file)
    QString message;              // the tab's message for a communication fault
    bool unsavedWithoutAutoSave;  // the tab keeps its result for a later save
};

const QString kFolder = QStringLiteral("J-V Data");
const QString kComm = QStringLiteral("Error communicating with system.");

const std::vector<Tab> kTabs = {
    {"Characterisation", &buildTab<JVView, models::JVModel, JVPresenter>,
     [](MeasurementView* v) {
         auto* view = static_cast<JVView*>(v);
         onlyFirstPixel(view->jv_device);
         view->jv_settings->start_v_spin->setValue(-0.2);
         view->jv_settings->end_v_spin->setValue(1.2);
         view->jv_settings->hyst_no->setChecked(true);
     },
     QStringLiteral(" oneshot "), 2, QStringLiteral("Cell A J-V Data.csv"),
     QStringLiteral("Error communicating with system, check the connection and try again."), true},
    {"Lifetime", &buildTab<LifetimeView, models::LifetimeModel, LifePresenter>,
     [](MeasurementView* v) {
         auto* view = static_cast<LifetimeView*>(v);
         onlyFirstPixel(view->life_device);
         view->life_iv->start_v_spin->setValue(-0.2);
         view->life_iv->end_v_spin->setValue(1.2);
         view->life_iv->hyst_no->setChecked(true);
         view->life_settings->duration_spin->setValue(0.1);
         view->life_settings->interval_spin->setValue(0.0);  // back to back: a failed pass ends the run
     },
     QStringLiteral(" oneshot "), 2, kFolder, kComm, true},
    {"Stabilised Current", &buildTab<StabilisedView, models::StabilisedModel, StabilisedPresenter>,
     [](MeasurementView* v) {
         auto* view = static_cast<StabilisedView*>(v);
         onlyFirstPixel(view->stabilised_device);
         view->stabilised_settings->voltage_spin->setValue(0.5);
         view->stabilised_settings->duration_spin->setValue(1.0);
         view->stabilised_settings->interval_spin->setValue(5.0);
     },
     QStringLiteral(" measure"), 1, QStringLiteral("Cell A Stabilised Current Data.csv"), kComm, true},
    {"Max Power Point", &buildTab<MaxPowerPointView, models::MaxPowerPointModel, MaxPowerPointPresenter>,
     [](MeasurementView* v) {
         auto* view = static_cast<MaxPowerPointView*>(v);
         view->mppt_device->pixel_checks[0]->setChecked(true);
         view->mppt_device->area_spin->setValue(0.0256);
         view->mppt_jv->start_v_spin->setValue(0.0);
         view->mppt_jv->end_v_spin->setValue(1.2);
         view->mppt_jv->hyst_no->setChecked(true);
         view->mppt_settings->duration_spin->setValue(0.1);
     },
     QStringLiteral(" oneshot "), 2, kFolder, kComm, true},
};

// The rows of a saved data file that hold numbers (one per point).
int numberRows(const QString& path) {
    int rows = 0;
    for (const QByteArray& line : testsupport::readFileBytes(path).split('\n')) {
        const QByteArray cell = line.trimmed();
        if (!cell.isEmpty() && (std::isdigit(static_cast<unsigned char>(cell[0])) || cell[0] == '-')) ++rows;
    }
    return rows;
}

// A tab of the table built on `context` for its short run of pixel 1, with a fixed range
// (no range search), saving as "Cell A" into `folder` automatically or not.
BuiltTab shortRunTab(const Tab& t, const kestrune::InstrumentContext& context, QThreadPool* pool,
                     const QString& folder, bool autoSave) {
    BuiltTab b = t.build(context, pool);
    b.presenter->setDeviceAddresses({{1, QStringLiteral("COM3")}});
    auto* save = b.view->findChild<SaveDataSettings*>();
    save->direct_line->setText(folder);
    save->device_line->setText(QStringLiteral("Cell A"));
    (autoSave ? save->auto_yes : save->auto_no)->setChecked(true);
    b.view->findChild<AddressPanel*>()->range_box->setCurrentIndex(1);
    t.configure(b.view.get());
    return b;
}

}  // namespace

class TestRunEndings : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> appData;
    QThreadPool pool;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        appData = std::make_unique<QTemporaryDir>();
        qputenv("LOCALAPPDATA", appData->path().toUtf8());
    }

    void faultMidRunKeepsThePointsAndSaysSoOnce_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("autoSave");
        for (int t = 0; t < int(kTabs.size()); ++t)
            for (bool autoSave : {true, false})
                QTest::newRow(
                    qPrintable(QString::fromLatin1(kTabs[t].name) +
                               (autoSave ? QStringLiteral(", saving") : QStringLiteral(", not saving"))))
                    << t << autoSave;
    }

    void faultMidRunKeepsThePointsAndSaysSoOnce() {
        QFETCH(int, tab);
        QFETCH(bool, autoSave);
        const Tab& t = kTabs[tab];
        const int pointsBefore = 3;

        QTemporaryDir saveDir;
        VirtualClock clock;
        sim::SimConfig config;
        config.noise_scale = 0.0;
        auto inst = std::make_shared<sim::Instrument>(config, &clock);
        auto trigger = std::make_shared<FaultingConnection::Trigger>();
        trigger->instrument = inst;
        trigger->reading = t.reading;
        trigger->faultAt = pointsBefore * t.readingsPerPoint + 1;
        const kestrune::ConnectionOpener inner = sim::inProcessOpener(inst);
        const kestrune::ConnectionOpener opener = [inner, trigger](const QString& address, int port) {
            return std::unique_ptr<kestrune::Connection>(
                std::make_unique<FaultingConnection>(inner(address, port), trigger));
        };
        BuiltTab b =
            shortRunTab(t, kestrune::InstrumentContext{opener, &clock}, &pool, saveDir.path(), autoSave);
        MeasurementView* view = b.view.get();
        MeasurementPresenter* presenter = b.presenter.get();

        QSignalSpy unsaved(presenter, &MeasurementPresenter::unsaved_signal);
        QSignalSpy finished(presenter, &MeasurementPresenter::finish_signal);
        view->findChild<Controls*>()->start_btn->click();
        QVERIFY(!finished.isEmpty() || finished.wait(20000));
        pool.waitForDone(5000);
        QCoreApplication::processEvents();

        QVERIFY2(trigger->seen >= trigger->faultAt, "the fault never began");
        const models::RunOutcome& outcome = b.engine->outcome();
        QVERIFY(outcome.isFault());
        QCOMPARE(outcome.message, t.message);
        QVERIFY(!outcome.cause.isEmpty());
        QVERIFY(view->error_dialog.isNull());
        QVERIFY(!inst->outputEnabled(1));

        // Once, in red, with the engine's message and the channel's own words.
        auto* log = view->findChild<MessageText*>();
        const QString text = log->toPlainText();
        QCOMPARE(text.count(QStringLiteral("Measurement ended early")), 1);
        QVERIFY2(
            text.contains(QStringLiteral("Measurement ended early: ") + t.message + QStringLiteral(" (")),
            qPrintable(text));
        const QTextCursor found = log->document()->find(QStringLiteral("Measurement ended early"));
        QCOMPARE(found.charFormat().foreground().color(),
                 QColor(QLatin1Char('#') + MessageText::colourHex(QStringLiteral("r"))));
        QVERIFY(text.trimmed().endsWith(QStringLiteral("Measurement finished")));

        if (autoSave) {
            QString path = saveDir.filePath(t.dataFile);
            if (QFileInfo(path).isDir()) {
                const QStringList files = QDir(path).entryList(QDir::Files);
                QCOMPARE(files.size(), 1);
                path = QDir(path).filePath(files.first());
            }
            QCOMPARE(numberRows(path), pointsBefore);
            // The run record says how the run ended: the tab's message and the channel's words.
            const QJsonObject ending =
                QJsonDocument::fromJson(
                    testsupport::readFileBytes(saveDir.filePath(QStringLiteral("Cell A Run.json"))))
                    .object()[QStringLiteral("ending")]
                    .toObject();
            QCOMPARE(ending[QStringLiteral("status")].toString(), QStringLiteral("fault"));
            const QString recorded = ending[QStringLiteral("message")].toString();
            QVERIFY2(recorded.startsWith(t.message + QStringLiteral(" (")),
                     qPrintable(recorded));  // and the cause
            QCOMPARE(unsaved.size(), 0);
        } else {
            QCOMPARE(unsaved.size(), t.unsavedWithoutAutoSave ? 1 : 0);
            QVERIFY(QDir(saveDir.path()).entryList(QDir::Files).isEmpty());
        }
    }

    // A Lifetime run with an interval goes on after a pass lost to the channel; at its end
    // the log says in red that it completed with faults, and the record lists the pass.
    void lifetimeGoesOnAfterAFaultedPassAndSaysSo() {
        QTemporaryDir saveDir;
        VirtualClock clock;
        sim::SimConfig config;
        config.noise_scale = 0.0;
        auto inst = std::make_shared<sim::Instrument>(config, &clock);
        // The fourth reading's connection fails once, as a dropped cable does.
        auto readings = std::make_shared<std::atomic<int>>(0);
        struct Dropping final : kestrune::Connection {
            std::unique_ptr<kestrune::Connection> inner;
            std::shared_ptr<std::atomic<int>> readings;
            QString read(bool wait) override { return inner->read(wait); }
            void write(const QString& cmd) override {
                if (cmd.contains(QStringLiteral(" oneshot ")) && ++*readings == 4)
                    throw CommunicationError(QStringLiteral("cable pulled"));
                inner->write(cmd);
            }
            void close() override { inner->close(); }
        };
        const kestrune::ConnectionOpener inner = sim::inProcessOpener(inst);
        const kestrune::ConnectionOpener opener = [inner, readings](const QString& address, int port) {
            auto c = std::make_unique<Dropping>();
            c->inner = inner(address, port);
            c->readings = readings;
            return std::unique_ptr<kestrune::Connection>(std::move(c));
        };
        BuiltTab b =
            shortRunTab(kTabs[1], kestrune::InstrumentContext{opener, &clock}, &pool, saveDir.path(), true);
        auto* view = static_cast<LifetimeView*>(b.view.get());
        view->life_settings->duration_spin->setValue(0.05);  // 3 min: passes at 0, 1 and 2 min
        view->life_settings->interval_spin->setValue(1.0);

        QSignalSpy finished(b.presenter.get(), &MeasurementPresenter::finish_signal);
        view->findChild<Controls*>()->start_btn->click();
        QVERIFY(!finished.isEmpty() || finished.wait(20000));
        pool.waitForDone(5000);
        QCoreApplication::processEvents();

        QVERIFY(b.engine->outcome().completedWithFaults());
        QVERIFY(!inst->outputEnabled(1));
        auto* log = view->findChild<MessageText*>();
        const QTextCursor found = log->document()->find(
            QStringLiteral("Measurement completed with faults: 1 pass ended early: at "));
        QVERIFY2(!found.isNull(), qPrintable(log->toPlainText()));
        QCOMPARE(found.charFormat().foreground().color(),
                 QColor(QLatin1Char('#') + MessageText::colourHex(QStringLiteral("r"))));
        QVERIFY(log->toPlainText().contains(QStringLiteral("(cable pulled)")));
        const QJsonObject ending =
            QJsonDocument::fromJson(
                testsupport::readFileBytes(saveDir.filePath(QStringLiteral("Cell A Run.json"))))
                .object()[QStringLiteral("ending")]
                .toObject();
        QCOMPARE(ending[QStringLiteral("status")].toString(), QStringLiteral("completed with faults"));
        QCOMPARE(ending[QStringLiteral("faulted_passes")].toArray().size(), 1);
    }

    void settingsTheEngineRefusesShowTheErrorBox_data() {
        QTest::addColumn<int>("tab");
        QTest::newRow("Characterisation") << 0;
        QTest::newRow("Lifetime") << 1;
        QTest::newRow("Max Power Point") << 3;
    }

    // Settings the engine cannot run (a zero voltage step) are refused in every tab the
    // same way, before any file or command: the message in the run's error box, and no
    // run begins.
    void settingsTheEngineRefusesShowTheErrorBox() {
        QFETCH(int, tab);
        const Tab& t = kTabs[tab];
        QTemporaryDir saveDir;
        VirtualClock clock;
        sim::SimConfig config;
        auto inst = std::make_shared<sim::Instrument>(config, &clock);
        BuiltTab b = shortRunTab(t, kestrune::InstrumentContext{sim::inProcessOpener(inst), &clock}, &pool,
                                 saveDir.path(), true);
        MeasurementView* view = b.view.get();
        view->findChild<IVSettings*>()->inc_v_spin->setValue(0.0);

        QSignalSpy finished(b.presenter.get(), &MeasurementPresenter::finish_signal);
        view->findChild<Controls*>()->start_btn->click();
        QVERIFY(!finished.isEmpty() || finished.wait(20000));
        pool.waitForDone(5000);
        QCoreApplication::processEvents();

        QVERIFY(inst->commands().isEmpty());
        QVERIFY(view->error_dialog);
        QCOMPARE(view->error_dialog->text(), QStringLiteral("Voltage increment cannot be zero."));
        QVERIFY(
            !view->findChild<MessageText*>()->toPlainText().contains(QStringLiteral("Measurement started")));
        QVERIFY(QDir(saveDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        QVERIFY(view->findChild<Controls*>()->start_btn->isEnabled());
    }

    void abortBeforeTheThreadStartsStopsTheRun_data() {
        QTest::addColumn<int>("tab");
        for (int t = 0; t < int(kTabs.size()); ++t) QTest::newRow(kTabs[t].name) << t;
    }

    // The pool's one thread is busy when Start is pressed, so the run waits for it; Abort
    // pressed meanwhile must still stop the run once it begins: nothing is measured and
    // the output is off.
    void abortBeforeTheThreadStartsStopsTheRun() {
        QFETCH(int, tab);
        const Tab& t = kTabs[tab];
        QTemporaryDir saveDir;
        VirtualClock clock;
        sim::SimConfig config;
        config.noise_scale = 0.0;
        auto inst = std::make_shared<sim::Instrument>(config, &clock);
        BuiltTab b = shortRunTab(t, kestrune::InstrumentContext{sim::inProcessOpener(inst), &clock}, &pool,
                                 saveDir.path(), true);
        MeasurementView* view = b.view.get();

        QSemaphore release;
        pool.setMaxThreadCount(1);
        pool.start([&release] { release.acquire(); });
        QSignalSpy finished(b.presenter.get(), &MeasurementPresenter::finish_signal);
        auto* controls = view->findChild<Controls*>();
        controls->start_btn->click();
        controls->stop_btn->click();
        release.release();
        QVERIFY(!finished.isEmpty() || finished.wait(20000));
        pool.waitForDone(5000);
        QCoreApplication::processEvents();

        QVERIFY(b.engine->outcome().isStopped());
        QVERIFY(!inst->outputEnabled(1));
        QCOMPARE(inst->commands().filter(t.reading).size(), 0);
        const QString text = view->findChild<MessageText*>()->toPlainText();
        QCOMPARE(text.count(QStringLiteral("Measurement stopped")), 1);
        QVERIFY(!text.contains(QStringLiteral("ended early")));
    }
};

QTEST_MAIN(TestRunEndings)
#include "tst_runendings.moc"
