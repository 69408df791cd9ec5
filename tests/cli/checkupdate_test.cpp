// "check-update": the application's update check from the command line, against a
// server on 127.0.0.1 started by the test.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "support/cli_support.h"
#include "support/http_support.h"

using namespace clitest;

namespace {

// Sets the update addresses for one test and restores them afterwards.
class UpdateAddresses {
public:
    // The variables belong to the whole process, so the object must live as long as the runs that
    // read them. Without a certificate file that variable is left untouched.
    explicit UpdateAddresses(const QUrl& versionFile, const QString& caFile = QString()) {
        qputenv("SUNVEXA_UPDATE_URL", versionFile.toString().toUtf8());
        qputenv("SUNVEXA_DOWNLOAD_PAGE", "https://127.0.0.1:9/downloads");
        if (!caFile.isEmpty()) qputenv("SUNVEXA_UPDATE_CA_FILE", caFile.toUtf8());
    }
    ~UpdateAddresses() {
        qunsetenv("SUNVEXA_UPDATE_URL");
        qunsetenv("SUNVEXA_DOWNLOAD_PAGE");
        qunsetenv("SUNVEXA_UPDATE_CA_FILE");
    }
};

}  // namespace

TEST(CheckUpdate, PrintsTheOutcomeLine) {
    ensureCoreApplication();
    QTemporaryDir dir;
    const auto certificate = sunvexa::test::TestCertificate::make(dir.path());
    ASSERT_TRUE(certificate) << "the openssl command could not make a test certificate";
    sunvexa::test::LocalHttpServer server;
    ASSERT_TRUE(server.start(certificate));
    // The certificate the server presents is also the one named to the update check, as it is made
    // for this test alone.
    UpdateAddresses addresses(server.url(), certificate->certificateFile);
    SimBench sim;

    struct Case {
        int status;
        QByteArray body;
        int exit;
        QString out;
    };
    // The leading v is missing from the printed version, and the pre-release 2.4.0b1 is not
    // offered. The 404 case carries a valid version as its body, so the status alone must make it
    // fail.
    const std::vector<Case> cases = {
        {200, "v2.4.0", 0,
         "Version 2.4.0 available, click to visit the downloads page (https://127.0.0.1:9/downloads)\n"},
        {200, "2.4.0b1", 0, "Software is up to date\n"},
        {200, "not a version", 1, "Error: Unable to check if software update is available\n"},
        {404, "2.4.0", 1, "Error: Unable to check if software update is available\n"},
    };
    for (const Case& c : cases) {
        server.setResponse(c.status, c.body);
        const Outcome o = run({"check-update"}, sim.context);
        EXPECT_EQ(o.status, c.exit) << c.body.constData();
        EXPECT_EQ(o.out, c.out);
        // Standard error must be empty exactly when the exit status is 0. The error line itself
        // goes to standard output.
        EXPECT_EQ(o.err.isEmpty(), c.exit == 0) << o.err.toStdString();  // the reason of a failure
    }
    // One request for each of the four cases, so neither a repeat nor a skipped fetch goes
    // unnoticed. The count is taken before the call with a surplus argument, which must end with
    // the usage status 2.
    EXPECT_EQ(server.requests(), 4);
    EXPECT_EQ(run({"check-update", "extra"}, sim.context).status, 2);
}

// The program itself: a refused connection fails with status 1 and the error line.
TEST(CheckUpdate, ProgramReportsAFailure) {
    ensureCoreApplication();
    QProcess process;
    // The child gets a copy of this environment with changes, so the test's own variables stay as
    // they are.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing listens on that loopback port, so the connection is refused without any outside
    // network.
    env.insert("SUNVEXA_UPDATE_URL",
               QStringLiteral("https://127.0.0.1:%1/version.txt").arg(sunvexa::test::closedLoopbackPort()));
    QTemporaryDir tmp;
    env.insert("TMPDIR", tmp.path());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(SUNVEXA_BINARY_DIR "/cli/sunvexa-cli"), {"check-update"});
    // If the program hangs, the test stops here after 20 seconds, before an exit code is read that
    // does not exist yet.
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(process.readAllStandardOutput(), "Error: Unable to check if software update is available\n");
}
