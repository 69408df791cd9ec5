// The widget-free number and unit texts: SI-prefixed numbers, rich text to plain text
// for plot axes, and the tag and entity removal that the command line's plain messages
// share with them.
#include "base/NumberText.h"

#include <gtest/gtest.h>

#include <limits>

#include "cli/Cli.h"

using namespace sunvexa;

namespace {

struct SiCase {
    double value;
    int precision;
    const char* unit;
    const char* text;  // UTF-8
};

}  // namespace

TEST(NumberText, SiFormatScalesRoundsAndKeepsTheUnit) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const SiCase cases[] = {
        {0.01235, 4, "V", "12.35 mV"},
        {-0.0201, 4, "A.cm<sup>-2</sup>", "-20.1 mA.cm<sup>-2</sup>"},  // rich units stay
        {0.358, 4, "V", "358 mV"},
        {1.5, 4, "V", "1.5 V"},
        {1234.0, 4, "W", "1.234 kW"},
        {2.5e-6, 3, "A", "2.5 μA"},
        {0.99996, 4, "V", "1 V"},  // rounds into the next prefix
        {156.0, 2, "s", "160 s"},
        {0.0, 4, "V", "0 V"},
        {nan, 4, "V", "nan V"},
        {-inf, 4, "V", "-inf V"},
    };
    for (const SiCase& c : cases)
        EXPECT_EQ(siFormat(c.value, c.precision, QString::fromUtf8(c.unit)), QString::fromUtf8(c.text))
            << c.text;
}

TEST(NumberText, SiPrefixOfExactPowersAndLimits) {
    EXPECT_EQ(siPrefix(1000.0).exponent, 3);
    EXPECT_EQ(siPrefix(0.001).exponent, -3);
    EXPECT_EQ(siPrefix(999.0).exponent, 0);
    EXPECT_EQ(siPrefix(1e-30).exponent, -24);  // clamped to the last prefix
    EXPECT_EQ(siPrefix(0.0).symbol, QString());
    EXPECT_EQ(siPrefix(std::numeric_limits<double>::infinity()).exponent, 0);
}

TEST(NumberText, RichTextBecomesPlainText) {
    const std::pair<const char*, const char*> cases[] = {
        {"A.cm<sup>-2</sup>", "A.cm⁻²"},
        {"Pixel Area (cm<sup>2</sup>)", "Pixel Area (cm²)"},
        {"V<sub>oc</sub> R<sub>10</sub>", "Voc R₁₀"},
        {"<b>a</b> &amp; b &lt;c&gt;", "a & b <c>"},
        {"Voltage", "Voltage"},
    };
    for (const auto& [rich, plain] : cases)
        EXPECT_EQ(richToPlainText(QString::fromUtf8(rich)), QString::fromUtf8(plain)) << rich;
}

// The command line's messages: the same tag and entity removal, with superscripts as ^x
// (a terminal may lack the characters) and links with their address.
TEST(NumberText, CommandLineMessagesShareTheTagRemoval) {
    const std::pair<const char*, const char*> cases[] = {
        {"<b>a</b> &amp; b &lt;c&gt; &quot;d&quot;&nbsp;e", "a & b <c> \"d\" e"},
        {"&amp;lt;", "&lt;"},  // decoded once
        {"A.cm<sup>-2</sup>", "A.cm^-2"},
        {"see the <a href=\"file:///x.log\">log</a>.<br/>Next", "see the log (file:///x.log). Next"},
    };
    for (const auto& [rich, plain] : cases)
        EXPECT_EQ(cli::plainText(QString::fromUtf8(rich)), QString::fromUtf8(plain)) << rich;
    EXPECT_EQ(withoutTags(QString::fromUtf8(cases[0].first)), QString::fromUtf8(cases[0].second));
    EXPECT_EQ(withoutTags(QStringLiteral("&amp;lt;")), QStringLiteral("&lt;"));
}
