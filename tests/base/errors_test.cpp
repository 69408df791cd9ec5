// Failures carry the stack where they were raised, unless stack capture is switched off
// for the process (the fuzz targets do that); the message and kind never depend on it.
#include "base/Errors.h"

#include <gtest/gtest.h>

using namespace sunvexa;

TEST(Errors, StackCaptureCanBeSwitchedOffForTheProcess) {
    const auto raised = [] {
        try {
            throw ValueError(QStringLiteral("Voltage increment cannot be zero."));
        } catch (const Error& e) {
            return e.capture();
        }
    };
    const CapturedFailure with = raised();
    EXPECT_GE(with.trace.count(QLatin1Char('\n')), 2);

    setStackCapture(false);
    const CapturedFailure without = raised();
    setStackCapture(true);
    EXPECT_TRUE(without.trace.isEmpty());
    EXPECT_EQ(without.kind, with.kind);
    EXPECT_EQ(without.message, QStringLiteral("Voltage increment cannot be zero."));
    EXPECT_TRUE(currentStackTrace().size() > 0);
}
