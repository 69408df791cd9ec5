/*
 * Drives the main window in widget tests and isolates its settings. A modal dialog blocks its
 * caller in a nested event loop, so actOnNextModal() and answerNextMessageBox() must be called
 * before the step that opens the dialog; their timers then fire inside that loop. Both return at
 * once, and the answer arrives later through the callback or the shared SeenDialog.
 */
#include "support/gui_support.h"

#include <qcustomplot.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include "base/Defaults.h"
#include "ui/TavrinRC.h"

namespace sunvexa::test {

MainWindow::Hooks benchHooks(int riserId, const kestrune::InstrumentContext& instruments) {
    MainWindow::Hooks hooks = MainWindow::defaultHooks(instruments);
    // The search and the riser query are replaced by fixed answers, so neither touches a real
    // port. The remaining hooks keep their defaults.
    hooks.findSMUs = [] { return DeviceMap{{1, QStringLiteral("COM3")}}; };
    hooks.getSmartRiserID = [riserId](const QString&) { return riserId; };
    return hooks;
}

void actOnNextModal(const QString& title, std::function<void(QWidget*)> act, int timeoutMs) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, title, act] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        // Stopped before `act` runs, because `act` may spin an event loop in which the timer would
        // fire again.
        poll->stop();
        poll->deleteLater();
        // The function is called instead of the QCOMPARE macro, which would return on a mismatch
        // and leave the dialog open, blocking the test.
        if (!QTest::qCompare(w->windowTitle(), title, "dialog title", "title", __FILE__, __LINE__)) {
            w->close();
            return;
        }
        act(w);
    });
    poll->start();
    // The limit counts from this call, not from the opening of the dialog.
    QTimer::singleShot(timeoutMs, qApp, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
}

WindowBench::Resources::Resources() { rc::registerResources(); }

WindowBench::WindowBench(const sim::SimConfig& config) : bench(config) {}

// Modal widgets that are not message boxes are passed over until the time runs out. The record
// then has `done` true and `seen` false, which tells a timeout from an answer.
std::shared_ptr<SeenDialog> answerNextMessageBox(QMessageBox::StandardButton button, int timeoutMs) {
    auto seen = std::make_shared<SeenDialog>();
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen, button, clock, timeoutMs] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            seen->seen = true;
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->detailedText = box->detailedText();
            seen->className = QString::fromLatin1(box->metaObject()->className());
            // The record is complete before the click, since the click lets the blocked caller go
            // on and may end the box's life.
            seen->done = true;
            timer->stop();
            timer->deleteLater();
            if (QAbstractButton* b = box->button(button))
                b->click();
            else
                box->done(button);
        } else if (clock->elapsed() > timeoutMs) {
            seen->done = true;
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return seen;
}

IsolatedSettings::IsolatedSettings() {
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(Defaults::ORGANISATION_NAME);
    QCoreApplication::setApplicationName(Defaults::APPLICATION_NAME);
    // The paths apply to QSettings objects created afterwards, so this object must exist before
    // the window does. The identity is set before clear(), whose default QSettings takes its file
    // name from it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    clear();
}

void IsolatedSettings::clear() {
    QSettings settings;
    settings.clear();
    settings.sync();
}

// The multiline option lets ^ match after each line break. A record with two continuation lines
// lacking a stamp counts as one.
int countRecords(const QString& logText) {
    static const QRegularExpression stamp(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - "),
        QRegularExpression::MultilineOption);
    int n = 0;
    auto it = stamp.globalMatch(logText);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

bool saveWindowPicture(QWidget& window, const QString& name) {
    const QString dir = qEnvironmentVariable("SUNVEXA_SCREENSHOT_DIR");
    if (dir.isEmpty()) return true;
    QApplication::processEvents();
    for (QCustomPlot* plot : window.findChildren<QCustomPlot*>())
        plot->replot(QCustomPlot::rpImmediateRefresh);
    return window.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace sunvexa::test
