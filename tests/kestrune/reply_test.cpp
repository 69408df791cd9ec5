/*
 * Checks how raw instrument text becomes a typed Reply. The pattern tests fix which texts count as
 * a matrix, an array or a number; the automatic format relies on that choice and falls back to
 * text or a list of lines. Named formats convert directly, and a failed conversion throws with the
 * raw reply in the message. The remaining tests cover very long input and the views of a finished
 * Reply.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/Errors.h"
#include "kestrune/Device.h"
#include "kestrune/ReplyPatterns.h"

using namespace kestrune;

namespace {

// The text ends at the first NUL because no length is passed; a reply with an embedded NUL has to
// be built with an explicit size, as trueNul is below.
Reply fmt(const char* raw, const char* format = "auto") {
    return formatReply(QString::fromUtf8(raw), QString::fromUtf8(format));
}

}  // namespace

TEST(ReplyPatterns, WholeReplyMatching) {
    struct Case {
        const char* text;
        bool matrix, array, number;
    };
    // At most one pattern matches each text. One final line end is allowed, but a second one or a
    // trailing space is not. A closing ";" is fine, an empty element is not. Numbers need digits
    // on both sides of the point, and an exponent with "+" or a capital E does not match.
    const Case cases[] = {
        {"[0.5,-0.0012;]\n", true, false, false},
        {"[1,2;3,4]", true, false, false},
        {"[1,23,4]", true, false, false},  // two pairs without ";" between them
        {"[1,2]\n\n", false, false, false},
        {"[1,2", false, false, false},
        {"[,1]", false, false, false},
        {"[65]", false, true, false},
        {"[65]\n", false, true, false},
        {"[1;2;]", false, true, false},
        {"[1;;2]", false, false, false},
        {"[]", false, false, false},
        {"12.5", false, false, true},
        {"-3\n", false, false, true},
        {"+3", false, false, true},
        {"1e-5.5", false, false, true},
        {"2.5e3", false, false, true},
        {"1e+05\n", false, false, false},
        {"1E-3", false, false, false},
        {"1.", false, false, false},
        {".5", false, false, false},
        {"5 ", false, false, false},
        {"\n5", false, false, false},
        {"", false, false, false},
        {"true\0\n", false, false, false},
    };
    for (const Case& c : cases) {
        const QString t = QString::fromUtf8(c.text);
        EXPECT_EQ(matchesMatrix(t), c.matrix) << c.text;
        EXPECT_EQ(matchesArray(t), c.array) << c.text;
        EXPECT_EQ(matchesNumber(t), c.number) << c.text;
    }
}

TEST(ReplyFormat, AutoGivesMatrixArrayNumberOrText) {
    EXPECT_EQ(fmt("[0.5,-0.0012;]\n"), Reply(Matrix{{0.5, -0.0012}}));
    EXPECT_EQ(fmt("[1,2;3,4]\n"), Reply(Matrix{{1, 2}, {3, 4}}));
    EXPECT_EQ(fmt("[65]\n"), Reply(Vector{65}));
    EXPECT_EQ(fmt("[1;2;]"), Reply(Vector{1, 2}));
    EXPECT_EQ(fmt("12.5"), Reply(Reply::Storage(12.5)));
    EXPECT_EQ(fmt("-3\n"), Reply(Reply::Storage(-3.0)));
    // Six bytes: "true", a NUL and the line end. Only the line end is removed, so the expected
    // text has five characters and keeps the NUL.
    const QString trueNul = QString::fromUtf8("true\0\n", 6);
    EXPECT_EQ(formatReply(trueNul, "auto"), Reply(QString::fromUtf8("true\0", 5)));
    EXPECT_EQ(fmt("Q-770\n"), Reply(QStringLiteral("Q-770")));
    EXPECT_EQ(fmt("1e+05\n"), Reply(QStringLiteral("1e+05")));
    EXPECT_EQ(fmt("1E-3"), Reply(QStringLiteral("1E-3")));
    EXPECT_EQ(fmt("a\nb\n"), Reply(QStringList{"a", "b"}));
    // Empty brackets match no pattern and end up as text. With a line end the brackets are
    // stripped as well; without one, as in the next check, the text is kept as it came.
    EXPECT_EQ(fmt("[]\n"), Reply(QStringLiteral("")));
    EXPECT_EQ(fmt("[]"), Reply(QStringLiteral("[]")));
    EXPECT_EQ(fmt(""), Reply(QStringLiteral("")));
    EXPECT_TRUE(formatReply(std::nullopt, "auto").isAbsent());
}

TEST(ReplyFormat, NamedFormatters) {
    EXPECT_EQ(fmt("[1;2]\n", "strip"), Reply(QStringLiteral("1;2")));
    EXPECT_EQ(fmt(";[x]\n", "strip"), Reply(QStringLiteral("x")));
    EXPECT_EQ(fmt("[1;2.5]\n", "array"), Reply(Vector{1, 2.5}));
    EXPECT_EQ(fmt("[1,2;3,4]\n", "matrix"), Reply(Matrix{{1, 2}, {3, 4}}));
    // A named format skips the pattern check: "1e+05" stays text under "auto" but reads as 100000
    // here, leading blank included.
    EXPECT_EQ(fmt(" 1e+05\n", "number"), Reply(Reply::Storage(1e5)));
    EXPECT_EQ(fmt("abc\n", "none"), Reply(QStringLiteral("abc\n")));
    EXPECT_EQ(fmt("abc\n", ""), Reply(QStringLiteral("abc\n")));
    EXPECT_EQ(fmt("abc\n", "nonsense"), Reply(QStringLiteral("abc\n")));  // logs "Formatter not found"
}

// Once a format is chosen, by name or by pattern, a bad element is an error and does not fall back
// to text. The message must hold the raw reply, line end included.
TEST(ReplyFormat, ConversionFailuresAreValueErrorsHoldingTheReply) {
    const std::pair<const char*, const char*> cases[] = {
        {"[1;x]\n", "array"}, {"[]", "array"},    {"[1,;3]", "matrix"},
        {"abc", "number"},    {"1e-5.5", "auto"},  // matches the number pattern but does not read as one
    };
    for (const auto& [raw, format] : cases) {
        try {
            fmt(raw, format);
            ADD_FAILURE() << raw << " as " << format;
        } catch (const sunvexa::ValueError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(raw))) << qPrintable(e.message());
        }
    }
}

TEST(ReplyFormat, LongRepliesAreHandledInLinearTime) {
    // 200k elements: a recursive or backtracking matcher would overflow or stall here.
    QString array = QStringLiteral("[");
    QString matrix = QStringLiteral("[");
    for (int i = 0; i < 200000; ++i) {
        array += QStringLiteral("1.5;");
        matrix += QStringLiteral("1,2;");
    }
    array += QStringLiteral("]\n");
    matrix += QStringLiteral("]\n");
    const Reply a = formatReply(array, "auto");
    ASSERT_TRUE(a.isVector());
    // Each pass adds one element and its ";", so the final ";" must not count as element 200001.
    EXPECT_EQ(a.vector().size(), 200000u);
    const Reply m = formatReply(matrix, "auto");
    ASSERT_TRUE(m.isMatrix());
    EXPECT_EQ(m.matrix().size(), 200000u);
    // 1,048,576 digits lie far beyond the range of a double (about 1.8e308), yet the reply must
    // still come back as a number and not as a conversion error.
    const QString digits(1 << 20, QLatin1Char('7'));
    EXPECT_TRUE(formatReply(digits, "auto").isNumber());
}

TEST(ReplyFormat, ReplyViews) {
    EXPECT_TRUE(Reply().isEmpty());
    EXPECT_TRUE(Reply(QString()).isEmpty());
    // A measured zero is a value; only an absent reply or empty text counts as empty.
    EXPECT_FALSE(Reply(Reply::Storage(0.0)).isEmpty());
    EXPECT_EQ(Reply(Vector{1, 2.5}).toDisplayText(), "[1.0, 2.5]");
    EXPECT_EQ(Reply(Vector{25.5}).toVariant(), QVariant(QVariantList{25.5}));
    EXPECT_EQ(Reply(QStringLiteral("x")).toVariant(), QVariant(QStringLiteral("x")));
    EXPECT_TRUE(Reply().toVariant().isNull());
}
