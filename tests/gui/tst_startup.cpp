// Start-up as a user sees it: the application's log file and settings after a run, the
// compiled-in resources, the splash bar and the error dialog.
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QResource>
#include <QSettings>
#include <QSplashScreen>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/Startup.h"
#include "support/gui_support.h"
#include "ui/TavrinDialogs.h"
#include "ui/TavrinRC.h"

using namespace sunvexa;

namespace {

// SUNVEXA_BINARY_DIR is a string literal set by the build, joined to the rest of the path at
// compile time.
const QString kApp = QStringLiteral(SUNVEXA_BINARY_DIR "/src/sunvexa");

// Result of one run. An exit code of -1 means that the program did not start or did not finish in
// time, -2 that it crashed; other values come from the program itself. In the -1 case both texts
// stay empty.
struct Run {
    int exitCode = -1;
    QString log;
    QByteArray stdErr;
};

// Starts the application in its own temp and config folders and lets it quit itself.
Run runApplication(const QString& tmp, const QStringList& extraArgs = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The log is read back from this folder below, so each QTemporaryDir gives a run its own log,
    // and two runs with the same folder share one.
    env.insert(QStringLiteral("TMPDIR"), tmp);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), tmp + QStringLiteral("/data"));
    // The offscreen platform needs no display, so the windows can be created on a build machine.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("SUNVEXA_BROADCAST_ADDRESS"), QStringLiteral("127.255.255.255"));
    // A value inherited from the caller's environment must not reach the application.
    env.remove(QStringLiteral("LOCALAPPDATA"));
    process.setProcessEnvironment(env);
    // The program ends by itself after the given 100 ms, so a normal run never comes near the 30 s
    // limit below.
    process.start(kApp, QStringList{QStringLiteral("--quit-after-ms"), QStringLiteral("100"),
                                    QStringLiteral("--no-discovery")} +
                            extraArgs);
    Run run;
    // False on a timeout and also when the program could not be started. After kill() the second
    // wait lets the process end before the QProcess object is destroyed.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    // exitCode() is meaningful only after a normal exit, so a crash gets its own value.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.stdErr = process.readAllStandardError();
    QFile log(tmp + QStringLiteral("/Tavrin Sunvexa.log"));
    // A log that cannot be opened leaves the text empty and is no failure here; the callers judge
    // the content.
    if (log.open(QIODevice::ReadOnly)) run.log = QString::fromUtf8(log.readAll());
    return run;
}

}  // namespace

class TestStartup : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { rc::registerResources(); }

    // Two runs share one folder: the first must write its records and settings, the second must
    // begin the log afresh.
    void applicationWritesStartRecordsAndTruncatesOnNextStart() {
        QTemporaryDir tmp;
        const Run first = runApplication(tmp.path());
        QCOMPARE(first.exitCode, 0);
        // With the multiline option ^ and $ match at every line. A line such as "2024-01-02
        // 10:20:30,123 - gui - INFO - Importing packages" yields "Importing packages"; records of
        // other loggers or levels do not match.
        const QRegularExpression record(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - gui - INFO - (.*)$"),
            QRegularExpression::MultilineOption);
        QStringList guiMessages;
        auto it = record.globalMatch(first.log);
        while (it.hasNext()) guiMessages << it.next().captured(1);
        // Just the first three messages are fixed; further records may follow them.
        QCOMPARE(guiMessages.mid(0, 3),
                 (QStringList{"Show splash screen", "Importing packages", "Starting main window"}));
        QVERIFY(!first.log.contains(QStringLiteral(" - DEBUG - ")));

        // Window settings were stored on closing, in the per-user store of Tavrin/Sunvexa.
        QSettings stored(tmp.path() + QStringLiteral("/config/Tavrin/Sunvexa.conf"), QSettings::IniFormat);
        // The INI format stores values as text, so the boolean is compared in its written form.
        QCOMPARE(stored.value(QStringLiteral("MainWindow/maximised")).toString(), QStringLiteral("true"));
        QCOMPARE(stored.value(QStringLiteral("MainWindow/active_tab")).toInt(), 0);

        QFile log(tmp.path() + QStringLiteral("/Tavrin Sunvexa.log"));
        // The marker is added between the runs. If the second start appended to the log instead of
        // truncating it, the marker would survive and the splash record would appear twice.
        QVERIFY(log.open(QIODevice::Append));
        log.write("MARKER OF THE FIRST START\n");
        log.close();
        const Run second = runApplication(tmp.path());
        QCOMPARE(second.exitCode, 0);
        QVERIFY(!second.log.contains(QStringLiteral("MARKER")));
        QCOMPARE(second.log.count(QStringLiteral("Show splash screen")), 1);
    }

    void unopenableLogStopsBeforeStart() {
        QTemporaryDir tmp;
        // A file cannot be opened where a folder has the same name, which makes the log unopenable
        // even for a user with full rights.
        QVERIFY(QDir(tmp.path()).mkdir(QStringLiteral("Tavrin Sunvexa.log")));  // a folder in its place
        const Run run = runApplication(tmp.path());
        // The program has to end with code 1 and name the log on standard error, since the log
        // itself cannot take the message.
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.stdErr.contains("Tavrin Sunvexa.log"));
    }

    // Qt Test runs the function of the same name without "_data" once per row and names the row
    // when it fails.
    void resourcesHaveTheirSizes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("logo") << ":/tavrin-logo" << QSize(834, 447);
        QTest::newRow("logo with tag line") << ":/tavrin-logo-tagline" << QSize(630, 387);
        QTest::newRow("refresh") << ":/refresh-icon" << QSize(20, 20);
        QTest::newRow("delete") << ":/delete-icon" << QSize(20, 20);
        QTest::newRow("save") << ":/save-icon" << QSize(20, 20);
        QTest::newRow("directory") << ":/directory-icon" << QSize(16, 16);
    }
    void resourcesHaveTheirSizes() {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QImageReader reader(path);
        // The resource paths carry no extension, so the format is recognised from the content.
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.size(), size);
    }

    // An icon file holds several images. Each must be square, so its width alone stands for its
    // size.
    void iconHoldsSevenSizes() {
        QImageReader reader(QStringLiteral(":/tavrin-icon"));
        QCOMPARE(reader.format(), QByteArray("ico"));
        QList<int> sizes;
        for (int i = 0; i < reader.imageCount(); ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage image = reader.read();
            QVERIFY(!image.isNull());
            QCOMPARE(image.width(), image.height());
            sizes << image.width();
        }
        // The order of the images inside the file is free; sorting makes the comparison
        // independent of it.
        std::sort(sizes.begin(), sizes.end());
        QCOMPARE(sizes, (QList<int>{16, 24, 32, 48, 64, 128, 256}));
    }

    // The two logos share one drawing area and differ in their fill colour, which is looked up in
    // the SVG text itself, so the spelling of the colour counts, upper case included.
    void svgLogos() {
        for (const auto& [path, fill] : {std::pair{":/tavrin-logo-blue-svg", "#39499C"},
                                         std::pair{":/tavrin-logo-white-svg", "#FFFFFF"}}) {
            QSvgRenderer svg(QString::fromLatin1(path));
            QVERIFY(svg.isValid());
            QCOMPARE(svg.viewBoxF(), QRectF(0, 0, 300, 165));
            QFile f(QString::fromLatin1(path));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll().contains(QByteArray("fill=\"") + fill + "\""));
        }
    }

    void styleSheetIsStoredCompressedWithEveryRule() {
        QResource resource(QStringLiteral(":/tavrin-stylesheet"));
        QVERIFY(resource.isValid());
        // Checks the stored form; the size and line ends below are those of the unpacked text.
        QVERIFY(resource.compressionAlgorithm() != QResource::NoCompression);
        const QByteArray bytes = resource.uncompressedData();
        QCOMPARE(bytes.size(), 5420);
        // Equal counts mean that each line feed is preceded by a carriage return, so the stored
        // sheet has Windows line ends throughout.
        QCOMPARE(bytes.count("\r\n"), bytes.count('\n'));
        const QString sheet = rc::styleSheet();
        // The multi-line rules are written with a bare \n although the stored sheet has \r\n, so
        // they match only if styleSheet() returns the text with converted line ends.
        for (const char* rule :
             {"QMainWindow {\n    background: #EBEDF5;", "SplashProgress::chunk {", "min-width: 600px;",
              "QDialog > QLabel {", "RegularButton {", "BlueButton:pressed {\n    background-color: #213188;",
              "GreenButton:hover {\n    background-color: #13B44F;",
              "RedButton {\n    background-color: #AC1B2C;",
              "BlueButton:disabled, GreenButton:disabled, RedButton:disabled {",
              "RefreshButton, DeleteButton {", "ResultText {\n    font-size: 15pt;",
              "QProgressBar {\n    color: #151617;"}) {
            QVERIFY2(sheet.contains(QString::fromLatin1(rule)), rule);
        }
    }

    void iconFontsLoadAndDrawGlyphs() {
        QVERIFY(!rc::mdiFontFamily().isEmpty());
        QVERIFY(!rc::phosphorBoldFontFamily().isEmpty());
        const QIcon icon = rc::mdiIcon(QStringLiteral("close-thick"), Qt::black);
        QVERIFY(!icon.isNull());
        const QImage image = icon.pixmap(32, 32).toImage();
        // A pixmap on which nothing was drawn is fully transparent, so one pixel with some opacity
        // proves that a glyph was painted. Both loops end at the first one found.
        bool inked = false;
        for (int y = 0; y < image.height() && !inked; ++y)
            for (int x = 0; x < image.width() && !inked; ++x) inked = qAlpha(image.pixel(x, y)) > 0;
        QVERIFY(inked);
        // An unknown name must give a null icon, not an empty picture.
        QVERIFY(rc::mdiIcon(QStringLiteral("no-such-icon")).isNull());
    }

    void splashBarRunsFromZeroToSixteen() {
        auto [splash, progress] = splashScreen();
        // splashScreen() returns raw pointers; the splash is deleted here at the end of the test,
        // also when a check returns early.
        std::unique_ptr<QSplashScreen> owner(splash);
        // Style sheets select widgets by the class name in the meta-object, and the sheet has a
        // "SplashProgress::chunk" rule, so renaming the class would lose its styling.
        QCOMPARE(QString::fromLatin1(progress->metaObject()->className()), QStringLiteral("SplashProgress"));
        QCOMPARE(progress->minimum(), 0);
        QCOMPARE(progress->maximum(), 16);
        QCOMPARE(progress->value(), 0);
        QVERIFY(!splash->pixmap().isNull());
        // One step for each unit of the bar: the maximum of 16 and the number of steps have to
        // change together.
        QCOMPARE(loadingSteps().size(), std::size_t(16));
        QList<int> values;
        // valueChanged is emitted only when the value really changes, so the list shows each
        // advance once. Connecting after the check for 0 keeps the starting value out.
        connect(progress, &QProgressBar::valueChanged, this, [&values](int v) { values << v; });
        runLoadingSteps(progress);
        QList<int> expected;
        for (int i = 1; i <= 16; ++i) expected << i;
        QCOMPARE(values, expected);
        // With the value at its maximum, 16 of 16, the bar shows the full percentage.
        QCOMPARE(progress->text(), QStringLiteral("100%"));
    }

    void errorDialogTexts() {
        // The pieces of the trace carry their own line ends and are joined without a separator.
        // The "<b>" has to come through unchanged in the detailed text.
        ErrorDialog dialog(QStringLiteral("Tavrin Sunvexa"),
                           {QStringLiteral("Traceback:\n"), QStringLiteral("  frame <b>\n"),
                            QStringLiteral("ValueError: bad\n")},
                           QStringLiteral("/tmp/Tavrin Sunvexa.log"));
        QCOMPARE(QString::fromLatin1(dialog.metaObject()->className()), QStringLiteral("ErrorDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Tavrin Sunvexa Error"));
        QCOMPARE(dialog.text(), QStringLiteral("Tavrin Sunvexa has encountered an unexpected error.\n"
                                               "It has been logged in /tmp/Tavrin Sunvexa.log"));
        QCOMPARE(dialog.detailedText(), QStringLiteral("Traceback:\n  frame <b>\nValueError: bad\n"));
        QCOMPARE(dialog.icon(), QMessageBox::Critical);
        // QCOMPARE needs the same type on both sides, hence the flag type around the single
        // button.
        QCOMPARE(dialog.standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!dialog.windowIcon().isNull());
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
