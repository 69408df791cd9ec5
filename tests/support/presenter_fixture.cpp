/*
 * Prepares temporary folders, a noise-free simulator configuration and a simulated instrument, and
 * drives a run from the Start click until its worker and queued events are done.
 */
#include "support/presenter_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace testsupport {

sim::SimConfig quietConfig() {
    sim::SimConfig config;
    config.noise_scale = 0.0;
    return config;
}

TestFolders::TestFolders() {
    QStandardPaths::setTestModeEnabled(true);
    appData = std::make_unique<QTemporaryDir>();
    qputenv("LOCALAPPDATA", appData->path().toUtf8());
    saveDir = std::make_unique<QTemporaryDir>();
}

void TestFolders::fresh() {
    saveDir = std::make_unique<QTemporaryDir>();
    // Removes the folder itself, but its path stays in LOCALAPPDATA.
    QDir(appData->path()).removeRecursively();
}

bool runToEnd(sunvexa::MeasurementPresenter* presenter, QAbstractButton* start, QThreadPool& pool,
              int timeoutMs) {
    QSignalSpy finished(presenter, &sunvexa::MeasurementPresenter::finish_signal);
    start->click();
    // wait() only notices later emissions, so a finish signalled during the click is looked for
    // first.
    if (finished.isEmpty() && !finished.wait(timeoutMs)) return false;
    pool.waitForDone(5000);
    QCoreApplication::processEvents();
    return true;
}

// The instrument takes the clock's address, so the clock must be declared before it.
SimulatedBench::SimulatedBench(const sim::SimConfig& config)
    : instrument(std::make_shared<sim::Instrument>(config, &clock)),
      context{sim::inProcessOpener(instrument), &clock} {}

}  // namespace testsupport
