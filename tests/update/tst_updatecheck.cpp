// The update check against a server on 127.0.0.1 started here: the version rules over
// HTTPS with a certificate trusted only through the extra authority file, and every way
// the check can fail.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include "support/http_support.h"
#include "update/UpdateCheck.h"

using namespace sunvexa;
using sunvexa::update::UpdateCheck;
using sunvexa::update::UpdateCheckOptions;
using sunvexa::update::UpdateResult;
using Outcome = sunvexa::update::UpdateResult::Outcome;

// The tables hold Outcome as a column, and a QVariant can carry it only once it is declared as a
// metatype. The macro must stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(Outcome)

namespace {

// Puts the two bytes of each character in order by hand, so the result is the same on any machine:
// "v" (0x0076) becomes 76 00 in little-endian and 00 76 in big-endian order.
QByteArray utf16(const QString& text, bool bigEndian, bool byteOrderMark) {
    QByteArray bytes;
    if (byteOrderMark) bytes += bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (const QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        bytes += bigEndian ? QByteArray{} + high + low : QByteArray{} + low + high;
    }
    return bytes;
}

}  // namespace

// Each test starts its own local server, builds options that point to it, and passes them to
// check(), which waits for the result. The two certificates are made once, before the tests, and
// shared by them.
class TestUpdateCheck : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Empty until initTestCase() has run. The first certificate is the authority that options()
    // names by default; the second is for a server that this authority does not vouch for.
    std::optional<test::TestCertificate> m_trusted;
    std::optional<test::TestCertificate> m_stranger;

    // Runs one check to its end (bounded) and returns its single outcome.
    UpdateResult check(const UpdateCheckOptions& options) {
        UpdateCheck check(options);
        QSignalSpy finished(&check, &UpdateCheck::finished);
        // Starting returns at once; the outcome arrives from the event loop.
        check.start();
        if (!check.isRunning() || !finished.isEmpty())
            return UpdateResult::failed(QStringLiteral("the check did not run asynchronously"));
        // On a timeout the macro leaves the enclosing function with a bare return, which would not
        // compile in one that returns a result. The lambda confines it, and the size check below
        // reports the timeout.
        [&] { QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000); }();
        // Keeps the event loop running a little longer, so that a second finished signal is
        // counted too.
        QTest::qWait(20);
        if (finished.size() != 1)
            return UpdateResult::failed(QStringLiteral("finished %1 times").arg(finished.size()));
        return finished.first().first().value<UpdateResult>();
    }

    UpdateCheckOptions options(const QUrl& url, const QString& caFile = QString()) {
        UpdateCheckOptions o;
        o.url = url;
        // A null caFile, the default, selects the trusted certificate; an empty but non-null
        // string is passed on as it is.
        o.caFile = caFile.isNull() && m_trusted ? m_trusted->certificateFile : caFile;
        return o;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_trusted = test::TestCertificate::make(m_dir.path(), QStringLiteral("trusted"));
        m_stranger = test::TestCertificate::make(m_dir.path(), QStringLiteral("stranger"));
        // A failure here makes Qt Test skip the test functions, so they can rely on both
        // certificates being set.
        QVERIFY2(m_trusted && m_stranger, "the openssl command could not make a test certificate");
    }

    void versionFiles_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("version");
        // The version is left out for rows that are up to date or failed, where the result must
        // carry an empty one.
        auto row = [](const char* name, const QByteArray& body, Outcome outcome, const char* version = "") {
            QTest::newRow(name) << body << outcome << QString::fromUtf8(version);
        };
        row("UTF-16 with mark, v in front", utf16("v2.4.0", false, true), Outcome::NewerVersion, "2.4.0");
        row("UTF-16 big-endian with mark", utf16("2.4.0\r\n", true, true), Outcome::NewerVersion, "2.4.0");
        row("UTF-16 without mark is little-endian", utf16(" 2.5 ", false, false), Outcome::NewerVersion,
            "2.5");
        row("dashes", "2-4-0", Outcome::NewerVersion, "2.4.0");
        row("v at both ends", "vv3.0v", Outcome::NewerVersion, "3.0");
        row("release candidate", "2.4.0rc1", Outcome::NewerVersion, "2.4.0rc1");
        // Six bytes, so the length alone would also fit UTF-16; the text must still be read as
        // UTF-8.
        row("UTF-8 of even length", "2.4.0\n", Outcome::NewerVersion, "2.4.0");
        // An alpha of 2.4.0 is reported, but a beta is not, whether written b1 or -beta1.
        row("alpha", "2.4.0a1", Outcome::NewerVersion, "2.4.0a1");
        row("beta", "2.4.0b1", Outcome::UpToDate);
        row("spelled beta", "2.4.0-beta1", Outcome::UpToDate);
        row("same", "2.3.0", Outcome::UpToDate);
        // Missing parts count as zero, so 2.3 equals 2.3.0.
        row("same, shorter", "2.3", Outcome::UpToDate);
        row("older", "2.2.9", Outcome::UpToDate);
        // A development release comes before its own 2.3.1 but after 2.3.0, so it is newer.
        row("development release of the next", "2.3.1.dev1", Outcome::NewerVersion, "2.3.1.dev1");
        row("empty", "", Outcome::Failed);
        row("white space only", " \n", Outcome::Failed);
        row("no version", "<html>Not here</html>", Outcome::Failed);
        // C3 opens a two-byte UTF-8 sequence that 28 cannot continue, and three bytes cannot be
        // whole UTF-16 units.
        row("neither UTF-16 nor UTF-8", "\xC3\x28\x32", Outcome::Failed);
    }

    // Served over HTTPS; the certificate is trusted only through the authority file.
    void versionFiles() {
        QFETCH(QByteArray, body);
        QFETCH(Outcome, outcome);
        QFETCH(QString, version);
        test::LocalHttpServer server;
        QVERIFY(server.start(m_trusted));
        server.setResponse(200, body);
        const UpdateResult result = check(options(server.url()));
        QCOMPARE(result.outcome, outcome);
        QCOMPARE(result.version, version);
        // One check makes one request, with no second try, even when the body is of no use.
        QCOMPARE(server.requests(), 1);
        if (outcome == Outcome::Failed) QVERIFY(!result.reason.isEmpty());
    }

    void failures_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("HTTP 404") << "404";
        QTest::newRow("HTTP 500") << "500";
        QTest::newRow("connection refused") << "refused";
        QTest::newRow("untrusted certificate") << "untrusted";
        QTest::newRow("no extra authority") << "no authority";
        QTest::newRow("server never answers") << "silent";
        QTest::newRow("body over the cap") << "large";
        QTest::newRow("plain http") << "http";
        QTest::newRow("a file address") << "file";
        QTest::newRow("authority file missing") << "missing authority";
        QTest::newRow("authority file holds none") << "empty authority";
    }

    void failures() {
        QFETCH(QString, kind);
        test::LocalHttpServer server;
        // The options still name the trusted authority, so the other certificate cannot be
        // verified against it.
        QVERIFY(server.start(kind == QLatin1String("untrusted") ? m_stranger : m_trusted));
        // A good answer with a newer version is the starting point, so a failure can only come
        // from what the kind changes below.
        server.setResponse(200, "2.4.0");
        UpdateCheckOptions o = options(server.url());
        if (kind == QLatin1String("404")) server.setResponse(404, "2.4.0");
        if (kind == QLatin1String("500")) server.setResponse(500, "2.4.0");
        if (kind == QLatin1String("refused")) o.url.setPort(test::closedLoopbackPort());
        if (kind == QLatin1String("no authority")) o.caFile.clear();
        if (kind == QLatin1String("silent")) {
            server.setSilent(true);
            // Shortened so that this row stays well within the five seconds allowed at the end.
            o.timeoutMs = 300;
        }
        if (kind == QLatin1String("large"))
            server.setResponse(200, QByteArray(o.maxBodyBytes, ' ') + "2.4.0");
        // Refused before any request, each with its own reason.
        QTemporaryDir scratch;
        // Stays empty for the kinds that may fail in any words; if set, the reason must match
        // exactly and the server must have seen no request.
        QString reason;
        if (kind == QLatin1String("http")) {
            o.url.setScheme(QStringLiteral("http"));
            reason = QStringLiteral("the update address must begin with https://: ") + o.url.toString();
        }
        if (kind == QLatin1String("file")) {
            o.url = QUrl::fromLocalFile(scratch.filePath(QStringLiteral("version.txt")));
            reason = QStringLiteral("the update address must begin with https://: ") + o.url.toString();
        }
        if (kind == QLatin1String("missing authority")) {
            o.caFile = scratch.filePath(QStringLiteral("none.pem"));
            reason = QStringLiteral("the certificate authority file %1 does not exist").arg(o.caFile);
        }
        if (kind == QLatin1String("empty authority")) {
            o.caFile = scratch.filePath(QStringLiteral("empty.pem"));
            QFile empty(o.caFile);
            // Opening for writing creates the file, so it exists but holds no certificate, unlike
            // the missing one above.
            QVERIFY(empty.open(QIODevice::WriteOnly));
            empty.close();
            reason = QStringLiteral("no certificate authority could be read from %1").arg(o.caFile);
        }

        QElapsedTimer clock;
        clock.start();
        const UpdateResult result = check(o);
        QCOMPARE(result.outcome, Outcome::Failed);
        QVERIFY(!result.reason.isEmpty());
        if (!reason.isEmpty()) {
            QCOMPARE(result.reason, reason);
            QCOMPARE(server.requests(), 0);
        }
        QVERIFY2(clock.elapsed() < 5000, "a failure must not wait for long");
    }

    // A body of exactly the cap is still read.
    void bodyAtTheCapIsRead() {
        test::LocalHttpServer server;
        QVERIFY(server.start(m_trusted));
        UpdateCheckOptions o = options(server.url());
        // The blanks and the five characters of "2.4.1" add up to exactly the cap. The version
        // stands at the very end, so losing even one byte would change the result.
        server.setResponse(200, QByteArray(o.maxBodyBytes - 5, ' ') + "2.4.1");
        const UpdateResult result = check(o);
        QCOMPARE(result.outcome, Outcome::NewerVersion);
        QCOMPARE(result.version, QStringLiteral("2.4.1"));
    }

    // The defaults read the address and the authority file from the environment.
    void environmentSetsAddressAndAuthority() {
        test::LocalHttpServer server;
        QVERIFY(server.start(m_trusted));
        server.setResponse(200, "2.9");
        qputenv("SUNVEXA_UPDATE_URL", server.url().toString().toUtf8());
        qputenv("SUNVEXA_UPDATE_CA_FILE", m_trusted->certificateFile.toUtf8());
        const UpdateCheckOptions o = UpdateCheckOptions::fromDefaults();
        // Both variables are removed as soon as they are read and before the first comparison,
        // which could leave the function and pass them on to later tests.
        qunsetenv("SUNVEXA_UPDATE_URL");
        qunsetenv("SUNVEXA_UPDATE_CA_FILE");
        QCOMPARE(o.timeoutMs, 10000);
        QCOMPARE(o.maxBodyBytes, 64 * 1024);
        // runUpdateCheck() hands back the result directly, so no signal spy is needed here.
        QCOMPARE(update::runUpdateCheck(o).version, QStringLiteral("2.9"));
    }
};

// Sets up a QCoreApplication: the check needs an event loop but no display.
QTEST_GUILESS_MAIN(TestUpdateCheck)
#include "tst_updatecheck.moc"
