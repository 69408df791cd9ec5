// The last-resort handler: a failure escaping a button handler is printed on standard
// error, logged once with its trace, shown in ErrorDialog, and the program goes on.
#include <unistd.h>

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "gui/Application.h"
#include "support/gui_support.h"

using namespace sunvexa;

namespace {

// A file that cannot be opened reads as an empty string, so the checks on expected text fail
// rather than the read itself.
QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Sends standard error to a file for the lifetime of the object.
class StderrCapture {
public:
    explicit StderrCapture(const QString& path) {
        // Text already buffered belongs to the old destination, so it is flushed before the
        // descriptor is switched.
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        FILE* f = std::fopen(path.toLocal8Bit().constData(), "w");
        // Descriptor 2 itself is redirected, so output written straight to it is caught as well as
        // output through stderr. Closing `f` afterwards drops only its own descriptor; the
        // duplicate keeps the file open.
        dup2(fileno(f), STDERR_FILENO);
        std::fclose(f);
    }
    ~StderrCapture() {
        // Flushing must come before the restore, or buffered text would miss the capture file and
        // reach the real standard error.
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }

private:
    int m_saved = -1;
};

// Kept out of line so that the function has a stack frame of its own for the trace to name.
[[gnu::noinline]] void failingHandler() { throw ValueError(QStringLiteral("Pixel list is empty")); }

}  // namespace

// Qt Test runs the slots in order of declaration, and they share one log file, so entries from one
// test are still there in the next.
class TestCrash : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_log;

private slots:
    void initTestCase() {
        m_log = m_dir.filePath(QStringLiteral("Tavrin Sunvexa.log"));
        QVERIFY(configureLogFile(m_log));
    }

    void buttonFailureIsLoggedShownAndSurvived() {
        QWidget window;
        auto* failing = new QPushButton(QStringLiteral("Fail"), &window);
        auto* working = new QPushButton(QStringLiteral("Work"), &window);
        // Child widgets start at the window's origin, so without the move the two buttons would
        // overlap.
        working->move(0, 40);
        int worked = 0;
        connect(failing, &QPushButton::clicked, [] { failingHandler(); });
        connect(working, &QPushButton::clicked, [&worked] { ++worked; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        const QString errPath = m_dir.filePath(QStringLiteral("stderr.txt"));
        // Declared outside the block so that it outlives the capture. The block's end restores
        // standard error, which also completes the file before it is read below.
        std::shared_ptr<test::SeenDialog> seen;
        {
            StderrCapture capture(errPath);
            // Armed before the click, because the dialog opens during it. `seen` is checked
            // straight afterwards with no waiting, so the dialog must have been answered by the
            // time mouseClick() returns.
            seen = test::answerNextMessageBox(QMessageBox::Ok);
            QTest::mouseClick(failing, Qt::LeftButton);
        }
        QVERIFY(seen->seen);
        QCOMPARE(seen->className, QStringLiteral("ErrorDialog"));
        QCOMPARE(seen->title, QStringLiteral("Tavrin Sunvexa Error"));
        QCOMPARE(
            seen->text,
            QStringLiteral("Tavrin Sunvexa has encountered an unexpected error.\nIt has been logged in ") +
                m_log);
        QVERIFY(seen->detailedText.endsWith(QStringLiteral("ValueError: Pixel list is empty\n")));

        const QString log = readFile(m_log);
        QCOMPARE(log.count(QStringLiteral(" - ERROR - ")), 1);
        QCOMPARE(log.count(QStringLiteral(" - root - ERROR - Traceback")), 1);
        QVERIFY2(log.contains(QStringLiteral("failingHandler")),
                 qPrintable(log));  // the trace names the raising function
        // the record holds the whole traceback, ending with the failure
        QVERIFY(log.contains(seen->detailedText.trimmed()));

        const QString err = readFile(errPath);
        // Exact equality also shows that nothing else was printed during the capture.
        QCOMPARE(err, seen->detailedText);  // the same traceback on standard error

        // The program goes on: the window still handles clicks.
        QTest::mouseClick(working, Qt::LeftButton);
        QCOMPARE(worked, 1);
        QVERIFY(window.isVisible());
    }

    void timerFailureIsCaughtToo() {
        // The log already holds the button failure, so the test compares with this count instead
        // of expecting 1.
        const int before = readFile(m_log).count(QStringLiteral(" - ERROR - "));
        auto seen = test::answerNextMessageBox(QMessageBox::Ok);
        {
            StderrCapture capture(m_dir.filePath(QStringLiteral("stderr2.txt")));
            QTimer::singleShot(0, [] { throw std::runtime_error("late failure"); });
            // Spins the event loop, which is what lets the zero-delay timer fire and throw outside
            // any widget's handler.
            QTRY_VERIFY(seen->seen);
        }
        QVERIFY(seen->detailedText.endsWith(QStringLiteral("std::exception: late failure\n")));
        QCOMPARE(readFile(m_log).count(QStringLiteral(" - ERROR - ")), before + 1);
    }
};

// Written out because QTEST_MAIN would create a plain QApplication, while these tests need
// SunvexaApplication to be running.
int main(int argc, char** argv) {
    SunvexaApplication app(argc, argv);
    TestCrash test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_crash.moc"
