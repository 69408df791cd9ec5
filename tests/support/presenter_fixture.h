// The set-up the tab tests share: folders that keep profiles and results out of the
// user's own (QStandardPaths test mode, application data and a save folder in temporary
// folders), the simulated instrument on a clock behind the in-process transport, a tab's
// engine, view and presenter built on it, Start pressed and the run waited for (bounded),
// and the test double of a view that answers its questions at once.
#pragma once

#include <QAbstractButton>
#include <QMap>
#include <QMessageBox>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

#include "base/Clock.h"
#include "kestrune/Device.h"
#include "models/ChannelControl.h"
#include "presenters/MeasurementPresenter.h"
#include "sim/Instrument.h"
#include "views/MeasurementView.h"

namespace testsupport {

// The simulated instrument without noise, for exact figures.
sim::SimConfig quietConfig();

// Application data in a temporary folder under QStandardPaths test mode (LOCALAPPDATA
// points at it) and a save folder; fresh() empties the one and renews the other, for
// each test.
class TestFolders {
public:
    TestFolders();
    void fresh();
    QString savePath(const QString& name) const { return saveDir->filePath(name); }

    std::unique_ptr<QTemporaryDir> appData;
    std::unique_ptr<QTemporaryDir> saveDir;
};

// Presses `start` and waits for the presenter's finish_signal (at most timeoutMs), then
// for the worker pool and the queued events; false when the run did not end in time.
bool runToEnd(sunvexa::MeasurementPresenter* presenter, QAbstractButton* start, QThreadPool& pool,
              int timeoutMs = 20000);

// A tab's view with its questions answered at once: error boxes are recorded (and still
// built, non-modal), names asked for are refused and yes/no questions answered no.
template <typename View>
class AnsweringView : public View {
public:
    using View::View;
    void showErrorDialog(const QString& kind, const QString& value,
                         const std::optional<QString>& trace) override {
        errors << value;
        View::showErrorDialog(kind, value, trace);
    }
    std::optional<QString> askText(const QString&, const QString&) override { return std::nullopt; }
    bool askYesNo(const QString&, const QString&) override { return false; }

    QStringList errors;
};

// The same with the "Change Pixel" prompt acknowledged as if OK were pressed (or shown
// for real when asked), each prompted pixel recorded.
template <typename View>
class SwitchingView : public AnsweringView<View> {
public:
    using AnsweringView<View>::AnsweringView;
    void showSwitchDialog(int pixel) override {
        switches << pixel;
        if (onSwitch) onSwitch(pixel);
        if (useRealSwitchDialog)
            View::showSwitchDialog(pixel);
        else
            this->pixel_switch_dialog->done(QMessageBox::Ok);
    }

    QList<int> switches;
    std::function<void(int)> onSwitch;
    bool useRealSwitchDialog = false;
};

// A tab as built for one run, through its base classes: its engine, view and presenter.
struct BuiltTab {
    std::unique_ptr<sunvexa::models::ChannelEngine> engine;
    std::unique_ptr<sunvexa::MeasurementView> view;
    std::unique_ptr<sunvexa::MeasurementPresenter> presenter;
};

// Builds one tab on `context` with the presenter's runs on `pool`: a table of tabs holds
// one &buildTab<View, Model, Presenter> each.
template <class View, class Model, class Presenter>
BuiltTab buildTab(const kestrune::InstrumentContext& context, QThreadPool* pool) {
    auto model = std::make_unique<Model>(context);
    auto view = std::make_unique<View>();
    auto presenter = std::make_unique<Presenter>(view.get(), model.get(), pool);
    presenter->discardUnsaved = [](QWidget*) { return true; };  // no dialog in the tests
    return {std::move(model), std::move(view), std::move(presenter)};
}

// One tab under test: its engine on the simulated instrument, its view (a test double)
// and its presenter with the worker pool, the address "COM3" known, in its own folders. A
// test class derives from it (after QObject) and uses the members by name.
template <typename Model, typename View, typename Presenter>
class PresenterRig : public TestFolders {
protected:
    // Builds the tab anew on `clock` and a new simulated instrument; the engine reaches
    // that instrument, or whatever `opener` opens when given.
    void buildRig(std::unique_ptr<sunvexa::Clock> newClock, const sim::SimConfig& config = quietConfig(),
                  kestrune::ConnectionOpener opener = {}) {
        presenter.reset();
        view.reset();
        model.reset();
        clock = std::move(newClock);
        inst = std::make_shared<sim::Instrument>(config, clock.get());
        model = std::make_unique<Model>(
            kestrune::InstrumentContext{opener ? opener : sim::inProcessOpener(inst), clock.get()});
        view = std::make_unique<View>();
        presenter = std::make_unique<Presenter>(view.get(), model.get(), &pool);
        presenter->setDeviceAddresses({{1, QStringLiteral("COM3")}});
        // A start over unsaved data asks first; the tests start again without a dialog.
        presenter->discardUnsaved = [](QWidget*) { return true; };
    }
    // Waits for the worker, then removes the presenter and the view.
    void tearDownRig() {
        pool.waitForDone(5000);
        presenter.reset();
        view.reset();
    }
    bool runRig(QAbstractButton* start, int timeoutMs = 20000) {
        return runToEnd(presenter.get(), start, pool, timeoutMs);
    }
    std::unique_ptr<sunvexa::Clock> clock;
    std::shared_ptr<sim::Instrument> inst;
    std::unique_ptr<Model> model;
    std::unique_ptr<View> view;
    std::unique_ptr<Presenter> presenter;
    QThreadPool pool;
};

// For the shell's tests: the simulated instrument on a virtual clock and the instrument
// context that reaches it, for the main window's tabs to build their engines on.
class SimulatedBench {
public:
    explicit SimulatedBench(const sim::SimConfig& config = quietConfig());
    SimulatedBench(const SimulatedBench&) = delete;
    SimulatedBench& operator=(const SimulatedBench&) = delete;

    sunvexa::VirtualClock clock;
    std::shared_ptr<sim::Instrument> instrument;
    kestrune::InstrumentContext context;
};

}  // namespace testsupport
