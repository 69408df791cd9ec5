/*
 * Pins down the exact text written for numbers, lists and booleans, which follows Python's
 * notation, and what the matching parsers accept. The parsers return an optional, so refused input
 * is an empty result and not a default value. A separate function makes outside text fit for
 * printing.
 */
#include "base/TextForms.h"

#include <gtest/gtest.h>

using namespace sunvexa::text;

TEST(TextForms, DoublesPrintLikeRepr) {
    // The cases sit on both sides of the switch to an exponent: 0.0001 is plain and 1e-05 is not,
    // 1234567890123456.0 is plain and 1e+16 is not. Whole numbers keep ".0" and negative zero
    // keeps its sign.
    const std::vector<std::pair<double, const char*>> cases = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {123.0, "123.0"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {1.5e-05, "1.5e-05"},
        {1e16, "1e+16"},
        {1234567890123456.0, "1234567890123456.0"},
        {0.1, "0.1"},
        {-1.3877787807814457e-16, "-1.3877787807814457e-16"},
        {0.9999999999999998, "0.9999999999999998"},
        {2.5e-300, "2.5e-300"},
        {1e+100, "1e+100"},
        {-1.0, "-1.0"},
        {0.35826, "0.35826"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(formatDouble(value), expected) << expected;
}

TEST(TextForms, ListsAndBools) {
    EXPECT_EQ(formatIntList({1, 2, 3}), "[1, 2, 3]");
    EXPECT_EQ(formatIntList({}), "[]");
    EXPECT_EQ(formatTextList({"smu1", "smu2"}), "['smu1', 'smu2']");
    // An apostrophe in the text switches the surrounding quotes to double ones, as Python does.
    EXPECT_EQ(formatTextList({"it's"}), "[\"it's\"]");
    EXPECT_EQ(formatBool(false), "False");
    EXPECT_EQ(parseTextList("['Pixel 3']").value(), QStringList{"Pixel 3"});
    EXPECT_EQ(parseIntList("[10, 11, 12]").value(), (std::vector<long long>{10, 11, 12}));
    // One bad element refuses the whole list.
    EXPECT_FALSE(parseIntList("[1, x]").has_value());
}

TEST(TextForms, StrictIntegers) {
    EXPECT_EQ(parseInt(" -3 ").value(), -3);
    EXPECT_FALSE(parseInt("1.0").has_value());
    EXPECT_FALSE(parseInt("True").has_value());
    EXPECT_FALSE(parseInt("").has_value());
    EXPECT_DOUBLE_EQ(parseDouble("1e-05").value(), 1e-05);
    EXPECT_DOUBLE_EQ(parseDouble("12").value(), 12.0);
    EXPECT_FALSE(parseDouble("abc").has_value());
}

// What is printed from outside text cannot act on a terminal: control characters (the tab
// apart) and direction characters are written as escapes, everything else as it is.
TEST(TextForms, PrintableEscapesControlAndDirectionCharacters) {
    const std::vector<std::pair<QString, QString>> cases = {
        {"Pixel 1 Reverse", "Pixel 1 Reverse"},
        {QString("a\tb"), QString("a\tb")},
        {QString("\x1b[2J") + "x", QString("\\x1B[2Jx")},
        {QString("bell\x07") + "\n", QString("bell\\x07\\x0A")},
        {QString("Cell") + QChar(0x202E) + "cba", QString("Cell\\u202Ecba")},
        {QString("café ") + QChar(0x9B) + "31m", QString("café \\x9B31m")},
    };
    for (const auto& [in, expected] : cases)
        EXPECT_EQ(sunvexa::text::printable(in), expected) << in.toStdString();
}
