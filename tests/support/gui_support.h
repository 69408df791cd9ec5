// Helpers of the shell's widget tests: answering modal dialogs, isolated settings.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "gui/MainWindow.h"
#include "support/presenter_fixture.h"

namespace sunvexa::test {

// What the next modal message box showed, filled in when it is answered.
struct SeenDialog {
    bool seen = false;
    bool done = false;  // the watch has ended: a box was answered or the time ran out
    QString title;
    QString text;
    QString detailedText;
    QString className;
};

// Watches for the next modal QMessageBox (polling, for at most timeoutMs) and presses
// the given button on it. The returned record is filled when that happens.
std::shared_ptr<SeenDialog> answerNextMessageBox(QMessageBox::StandardButton button, int timeoutMs = 5000);

// Waits (polling) for the next modal dialog, then hands it to `act`; a dialog whose title
// is not `title` fails the calling test and is closed. Whatever dialog is still open after
// timeoutMs is closed, so a failing test ends.
void actOnNextModal(const QString& title, std::function<void(QWidget*)> act, int timeoutMs = 5000);

// Points QSettings at a fresh temporary folder and sets the application identity.
class IsolatedSettings {
public:
    IsolatedSettings();
    QString path() const { return m_dir.path(); }
    void clear();

private:
    QTemporaryDir m_dir;
};

// What a test of the whole window stands on: the resources registered, folders and
// settings of its own, and a simulated bench (the instrument on a virtual clock).
struct WindowBench {
    explicit WindowBench(const sim::SimConfig& config = testsupport::quietConfig());
    struct Resources {
        Resources();
    } resources;  // first: registered before anything is built
    testsupport::TestFolders folders;
    IsolatedSettings settings;
    testsupport::SimulatedBench bench;
};

// The window's default hooks on `instruments` with one instrument found, at "COM3", whose
// riser board answers `riserId`.
MainWindow::Hooks benchHooks(int riserId, const kestrune::InstrumentContext& instruments);

// With SUNVEXA_SCREENSHOT_DIR set, saves a picture of the window there as <name>.png,
// after drawing every plot in it at once (a plot's coalesced redraw may not have run yet,
// and the picture would show an earlier state). Returns false only when a save failed.
bool saveWindowPicture(QWidget& window, const QString& name);

// Counts the records in a log file text (lines that start with a time stamp).
int countRecords(const QString& logText);

}  // namespace sunvexa::test
