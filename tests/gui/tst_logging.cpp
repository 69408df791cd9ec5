// The log file: record layout, level threshold, truncation, whole records from many
// threads, and logTraceback.
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <vector>

#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "support/gui_support.h"

// Covers the log file at two levels: the record text is compared directly through formatLogRecord,
// while the other file tests log into a temporary folder and read the result back. Those tests
// call configureLogFile first and read the file while logging is still configured, so a record has
// to reach the file without a close. The category defined here supplies the logger name that the
// expected lines contain.
Q_LOGGING_CATEGORY(lcTestModule, "presenters.JVPresenter")

using namespace sunvexa;
using sunvexa::test::countRecords;

namespace {
// An unopenable file gives a null string, on which every "does not contain" check would pass, so
// callers also check a line or record count.
QString readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}
}  // namespace

class TestLogging : public QObject {
    Q_OBJECT

private slots:
    // QtTest runs this after each test, even one that failed early, so the next starts with no log
    // configured.
    void cleanup() { closeLogFile(); }

    void recordLayout_data() {
        QTest::addColumn<QString>("logger");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        // Fields are zero-padded and milliseconds take three digits after a comma: 42 ms becomes
        // ",042".
        const QString stamp = QStringLiteral("2024-01-31 09:05:07,042 - ");
        QTest::newRow("info") << "gui" << int(QtInfoMsg) << "Show splash screen"
                              << stamp + "gui - INFO - Show splash screen\n";
        QTest::newRow("warning") << "Kestrune" << int(QtWarningMsg) << "slow"
                                 << stamp + "Kestrune - WARNING - slow\n";
        QTest::newRow("critical is ERROR") << "presenters.JVPresenter" << int(QtCriticalMsg) << "x"
                                           << stamp + "presenters.JVPresenter - ERROR - x\n";
        // "default" is the category name Qt gives uncategorised messages; the file shows it as
        // "root".
        QTest::newRow("default is root")
            << "default" << int(QtCriticalMsg) << "boom" << stamp + "root - ERROR - boom\n";
        // Only the first line carries the stamp, so one record can span several lines.
        QTest::newRow("multi-line continues unprefixed")
            << "gui" << int(QtCriticalMsg) << "line 1\nline 2" << stamp + "gui - ERROR - line 1\nline 2\n";
    }
    void recordLayout() {
        QFETCH(QString, logger);
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        const QDateTime when(QDate(2024, 1, 31), QTime(9, 5, 7, 42));
        QCOMPARE(QString::fromUtf8(formatLogRecord(when, logger, QtMsgType(type), message)), expected);
    }

    void fileTakesInfoAndAboveUnderLoggerNames() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tavrin Sunvexa.log"));
        QVERIFY(configureLogFile(path));
        qCDebug(lcTestModule, "hidden debug");
        qCInfo(lcTestModule, "visible info");
        qWarning("uncategorised warning");
        const QString text = readAll(path);
        QVERIFY(!text.contains(QStringLiteral("hidden debug")));
        QVERIFY(!text.contains(QStringLiteral("DEBUG")));
        // Skipping empty parts drops the piece after the final newline, so two records give
        // exactly two lines.
        const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // The time is the moment of the run, so only its digit pattern can be checked.
        const QRegularExpression layout(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - presenters\\.JVPresenter - "
                           "INFO - visible info$"));
        QVERIFY2(layout.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        QVERIFY(lines[1].endsWith(QStringLiteral(" - root - WARNING - uncategorised warning")));
    }

    void eachConfigurationTruncates() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        QVERIFY(configureLogFile(path));
        qCInfo(lcTestModule, "first start");
        closeLogFile();
        QVERIFY(configureLogFile(path));
        qCInfo(lcTestModule, "second start");
        const QString text = readAll(path);
        QVERIFY(!text.contains(QStringLiteral("first start")));
        QCOMPARE(countRecords(text), 1);
    }

    void unopenableFileIsReportedAndKeepsEarlierHandler() {
        QString error;
        // The missing folder makes the open fail; with no log configured before, the current path
        // must stay empty.
        QVERIFY(!configureLogFile(QStringLiteral("/nonexistent-folder/sub/x.log"), &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(currentLogFile().isEmpty());
    }

    // Records from several threads at once are never interleaved.
    void recordsFromManyThreadsStayWhole() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("threads.log"));
        QVERIFY(configureLogFile(path));
        const int threads = 4, perThread = 300;
        // A long payload of known length lets the pattern below detect a record that was cut or
        // mixed with another.
        const QString payload(200, QLatin1Char('x'));
        std::vector<QThread*> workers;
        for (int t = 0; t < threads; ++t) {
            // The thread number is copied because the loop variable changes while workers run; the
            // payload is shared by reference and must outlive them.
            workers.push_back(QThread::create([t, &payload] {
                for (int i = 0; i < perThread; ++i)
                    qCWarning(lcTestModule, "t%d-%d %s", t, i, qPrintable(payload));
            }));
            workers.back()->start();
        }
        for (QThread* w : workers) {
            // Each worker must end before its QThread is deleted, and all before the file is read:
            // 4 × 300 gives 1200 lines.
            QVERIFY(w->wait(20000));
            delete w;
        }
        const QStringList lines = readAll(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), threads * perThread);
        const QRegularExpression whole(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - presenters\\.JVPresenter - "
                           "WARNING - t\\d-\\d+ x{200}$"));
        for (const QString& line : lines) QVERIFY2(whole.match(line).hasMatch(), qPrintable(line.left(120)));
    }

    void logTracebackWritesOneErrorRecordWithWholeTrace() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("trace.log"));
        QVERIFY(configureLogFile(path));
        CapturedFailure failure;
        try {
            // A real throw is needed, since std::current_exception is non-null only while an
            // exception is being handled.
            throw CommunicationError(QStringLiteral("Write timeout on COM3"));
        } catch (...) {
            failure = captureException(std::current_exception());
        }
        // Ensures a multi-line trace, so the frame loop below has something to compare.
        QVERIFY(failure.trace.count(QLatin1Char('\n')) >= 2);
        logTraceback(lcTestModule(), failure);
        const QString text = readAll(path);
        QCOMPARE(countRecords(text), 1);
        QVERIFY(text.contains(QStringLiteral(" - presenters.JVPresenter - ERROR - Traceback")));
        QVERIFY(text.trimmed().endsWith(QStringLiteral("CommunicationError: Write timeout on COM3")));
        // every frame of the trace is in the record
        for (const QString& frame : failure.trace.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY(text.contains(frame.trimmed()));
        // Each piece keeps its own newline, so joining with nothing rebuilds the trace. Section 1
        // is everything after the first " - ERROR - ", which strips the stamp and logger name from
        // the record.
        const QStringList lines = tracebackLines(failure);
        for (const QString& line : lines) QVERIFY(line.endsWith(QLatin1Char('\n')));
        QCOMPARE(lines.join(QString()).trimmed(), text.section(QStringLiteral(" - ERROR - "), 1).trimmed());
    }

    void logFilePathIsInTempFolder() {
        QCOMPARE(logFilePath(), QDir::tempPath() + QStringLiteral("/Tavrin Sunvexa.log"));
    }
};

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
