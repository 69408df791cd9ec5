// The fixture of the command-line tests that run in process: the application's test
// folders, no abort pending before or after a test, and a temporary folder `dir` for its
// profiles and result files.
#pragma once

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/cli_support.h"

namespace clitest {

template <typename Base = ::testing::Test>
class CliFixture : public Base {
protected:
    void SetUp() override {
        QStandardPaths::setTestModeEnabled(true);
        sunvexa::cli::clearAbort();
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override { sunvexa::cli::clearAbort(); }

    QTemporaryDir dir;
};

}  // namespace clitest
