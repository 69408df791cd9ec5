// The window killed (SIGKILL) in the middle of a Stabilised Current run against the
// simulated instrument, then "sunvexa-cli recover" on its save folder: every reading its
// journal holds is in the data file once, in order, and the record says the run was
// interrupted.
#include <signal.h>
#include <sys/types.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "run/RunJournal.h"
#include "storage/FileFunctions.h"
#include "storage/ProfileRestore.h"
#include "storage/SettingsProfiles.h"
#include "support/cli_support.h"
#include "support/sidecar_support.h"

using namespace sunvexa;

namespace {

const QString kApp = QStringLiteral(SUNVEXA_BINARY_DIR "/src/sunvexa");

// The readings in the journal as it is now.
int readingsIn(const QString& journal) {
    int n = 0;
    for (const QByteArray& line : clitest::readAll(journal).split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("k")).toString() == QLatin1String("hold"))
            n += o.value(QStringLiteral("t")).toArray().size();
    }
    return n;
}

// The "T (s)" column of pixel 1 in a Stabilised data file, as numbers.
std::vector<double> pixelOneTimes(const QString& path) {
    std::vector<double> times;
    const QList<QByteArray> lines = clitest::readAll(path).split('\n');
    for (int row = 2; row < lines.size(); ++row) {
        const QString cell = QString::fromUtf8(lines[row].trimmed()).section(QLatin1Char(','), 0, 0);
        if (!cell.isEmpty()) times.push_back(cell.toDouble());
    }
    return times;
}

}  // namespace

class TestWindowKill : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void killedWindowRunIsRecoveredFromItsJournal() {
        QTemporaryDir tmp;
        const QString appData = tmp.filePath(QStringLiteral("appdata"));
        const QString save = tmp.filePath(QStringLiteral("save"));
        QVERIFY(QDir().mkpath(appData) && QDir().mkpath(save));
        qputenv("LOCALAPPDATA", appData.toUtf8());
        // The Stabilised Current tab's "Last Used" settings: an hour of readings on pixel 1.
        const QString profile = profilePath(ProfileTab::stabilised().tabFolder(), LAST_USED_PROFILE);
        QVERIFY(QDir().mkpath(QFileInfo(profile).absolutePath()));
        clitest::writeProfile(profile, save, ProfileRestore::defaultStabilisedRecord(), [](TextRecord& t) {
            t.section("STABILISED").set("voltage", "0.5");
            t.section("STABILISED").set("duration", "60.0");
            t.section("STABILISED").set("interval", "0.0");
            t.section("DEVICE").set("pixel_list", "[1]");
            t.section("SAVE").set("auto_save", "1");
        });

        clitest::SimProcess sim(tmp.filePath(QStringLiteral("sim.log")));
        QVERIFY(sim.started);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), tmp.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("LOCALAPPDATA"), appData);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("SUNVEXA_BROADCAST_ADDRESS"), QStringLiteral("127.255.255.255"));
        env.insert(QStringLiteral("SUNVEXA_UPDATE_URL"), QStringLiteral("https://127.0.0.1:9/version.txt"));
        env.insert(QStringLiteral("SUNVEXA_DOWNLOAD_PAGE"), QStringLiteral("https://127.0.0.1:9/downloads"));
        env.insert(QStringLiteral("SUNVEXA_MANUAL_URL"), QStringLiteral("https://127.0.0.1:9/manual"));
        env.insert(QStringLiteral("SUNVEXA_SERIAL_PORTS"), QString());
        QProcess window;
        window.setProcessEnvironment(env);
        // It closes itself after 110 s should this test not end it.
        window.start(kApp, {QStringLiteral("--address"), sim.address, QStringLiteral("--start-run"),
                            QStringLiteral("stabilised"), QStringLiteral("--quit-after-ms"),
                            QStringLiteral("110000")});
        QVERIFY(window.waitForStarted(10000));

        // Killed once its journal holds ten readings (90 s at most).
        const QString journal = QDir(save).filePath(QStringLiteral("Cell Run Journal.jsonl"));
        QDeadlineTimer deadline(90000);
        while (readingsIn(journal) < 10 && !deadline.hasExpired() && window.state() == QProcess::Running)
            QTest::qWait(20);
        const bool running = window.state() == QProcess::Running;
        if (running) ::kill(pid_t(window.processId()), SIGKILL);
        window.waitForFinished(10000);
        QVERIFY2(running, window.readAllStandardError().constData());
        QCOMPARE(window.exitStatus(), QProcess::CrashExit);
        const QString recordPath = QDir(save).filePath(QStringLiteral("Cell Run.json"));
        QCOMPARE(test::readSidecar(recordPath)["ending"].toObject()["status"].toString(),
                 QStringLiteral("running"));

        // What the journal holds: pixel 1's reading times.
        std::vector<double> journalled;
        Callbacks hold;
        hold.hold_callback = [&journalled](const StabilisedHold& h) { journalled = h.time.toVector(); };
        run::readJournal(journal).replay(hold, nullptr);
        QVERIFY(journalled.size() >= 10);

        QProcess recover;
        recover.setProcessEnvironment(env);
        recover.start(clitest::kCli, {QStringLiteral("recover"), save});
        QVERIFY(recover.waitForFinished(60000));
        QVERIFY2(recover.exitCode() == 0, recover.readAllStandardError().constData());

        const QJsonObject record = test::readSidecar(recordPath);
        QCOMPARE(record["ending"].toObject()["status"].toString(), QStringLiteral("interrupted"));
        test::expectValidSidecars({recordPath});
        // Every journalled reading once, in order, and nothing else.
        const std::vector<double> filed =
            pixelOneTimes(QDir(save).filePath(QStringLiteral("Cell Stabilised Current Data.csv")));
        QCOMPARE(filed, journalled);
    }
};

QTEST_MAIN(TestWindowKill)
#include "tst_windowkill.moc"
