#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include "kestrune/Device.h"
#include "kestrune/Logging.h"

// The level is applied once per process, so the check runs in a child of this program.
TEST(LogLevel, EnvironmentSetsTheKestruneLevelOverLaterFilterRules) {
    if (qEnvironmentVariableIsSet("SUNVEXA_LOGLEVEL_CHILD")) {
        kestrune::Device dev(nullptr);  // first use applies the level
        EXPECT_TRUE(lcKestrune().isDebugEnabled());
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        EXPECT_TRUE(lcKestrune().isDebugEnabled());
        EXPECT_TRUE(lcKestrune().isInfoEnabled());
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SUNVEXA_LOGLEVEL_CHILD", "1");
    env.insert("LOG", " DeBuG ");
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LogLevel.*"});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();

    // Here LOG is unset (or whatever the caller has): warning unless told otherwise.
    if (!qEnvironmentVariableIsSet("LOG")) {
        kestrune::Device dev(nullptr);
        EXPECT_FALSE(lcKestrune().isDebugEnabled());
        EXPECT_TRUE(lcKestrune().isWarningEnabled());
    }
}
