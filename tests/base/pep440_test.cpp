/*
 * Checks how version texts are parsed, normalised and ordered, first against fixed tables and then
 * against Python's packaging library. The table tests go through two helpers, one that turns a
 * refused text into a marker word and one that records a failure and carries on with a substitute.
 * The comparison with Python builds one list of texts, sends it to a single script run, and
 * matches the answers to the texts by position. Versions both sides accept are collected with
 * Python's rank, and their order is then compared pair by pair.
 */
#include "base/Pep440.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

#include "support/python_support.h"

using sunvexa::Pep440Version;

namespace {

// A refused text becomes a word that no expected form in the table equals, so it fails as an
// ordinary mismatch and the remaining cases still run.
QString normalised(const QString& text) {
    const auto v = Pep440Version::parse(text);
    return v ? v->toString() : QStringLiteral("INVALID");
}

// A refused text is recorded as a failure and replaced by version 0, so the calling test can go
// on. The argument of value_or is evaluated on every call, also when the text parsed, so "0" must
// itself stay parseable.
Pep440Version version(const char* text) {
    const auto v = Pep440Version::parse(QString::fromUtf8(text));
    EXPECT_TRUE(v.has_value()) << text;
    return v.value_or(*Pep440Version::parse(QStringLiteral("0")));
}

}  // namespace

TEST(Pep440, NormalisesAlternativeSpellings) {
    // In "1.0a1-1.dev2" the bare "-1" is a post-release, which gives "1.0a1.post1.dev2". A marker
    // without a number counts as 0, even with a trailing separator as in "1.0-beta-". Leading
    // zeros go, but trailing release parts stay. The 30-digit release number does not fit in 64
    // bits, so it must not pass through a fixed-width integer.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"2.3.0", "2.3.0"},
        {"v2.4.0", "2.4.0"},
        {"  V1.0\n", "1.0"},
        {"01.002.0", "1.2.0"},
        {"0!1.0", "1.0"},
        {"2!1.0", "2!1.0"},
        {"1.0alpha1", "1.0a1"},
        {"1.0-Beta.2", "1.0b2"},
        {"1.0c1", "1.0rc1"},
        {"1.0_pre", "1.0rc0"},
        {"1.0.preview-3", "1.0rc3"},
        {"1.0b", "1.0b0"},
        {"1.0-1", "1.0.post1"},
        {"1.0rev", "1.0.post0"},
        {"1.0.r-4", "1.0.post4"},
        {"1.0POST_5", "1.0.post5"},
        {"1.0dev", "1.0.dev0"},
        {"1.0-DEV.7", "1.0.dev7"},
        {"1.0a1-1.dev2", "1.0a1.post1.dev2"},
        {"1.0-beta-", "1.0b0"},
        {"1.0+Ubuntu-1_007", "1.0+ubuntu.1.7"},
        {"123456789012345678901234567890.0", "123456789012345678901234567890.0"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalised(text), expected) << text;
}

TEST(Pep440, RefusesTextThatIsNoVersion) {
    // Several are near misses of accepted spellings: white space is dropped around a version but
    // refused inside it ("1.0 a1"), and a separator needs something after the release, so "1.0-"
    // fails where "1.0-1" is a post-release.
    for (const char* text : {"", " ", "v", "vv1.0", "1.0v", "1..0", "1.0.", ".1", "1.0-", "1.0+", "1.0+a..b",
                             "1!", "1.0rc1rc2", "1.0 a1", "1,0", "one", "2.4.0.", "1.0+a+b"}) {
        EXPECT_FALSE(Pep440Version::parse(QString::fromUtf8(text)).has_value()) << '"' << text << '"';
    }
}

TEST(Pep440, OrdersByTheStandard) {
    // Each strictly below the next.
    const std::vector<const char*> ascending = {
        "1.0.dev0",  "1.0a1.dev1", "1.0a1",     "1.0a1.post1", "1.0a2",       "1.0b1",  "1.0rc1",
        "1.0",       "1.0+abc",    "1.0+abc.1", "1.0+1",       "1.0+2.a",     "1.0+10", "1.0.post1.dev1",
        "1.0.post1", "1.1.dev1",   "1.1",       "1.10",        "2.2.9",       "2.3.0",  "2.4.0b1",
        "2.4.0rc1",  "2.4.0",      "10.0",      "1!0.1",       "1!0.1.post1",
    };
    // Only neighbours are compared, in both directions. Among local parts a number ranks above
    // text ("1.0+abc.1" < "1.0+1"), and numbers compare by value, so "1.0+2.a" is below "1.0+10".
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(version(ascending[i]), version(ascending[i + 1]))
            << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(version(ascending[i + 1]), version(ascending[i]));
    }
    // Trailing zeros of the release do not affect the order although the normalised text keeps
    // them. A local part of 0 is different: it still counts, as the last check shows.
    EXPECT_EQ(version("1.0"), version("1.0.0.0"));
    EXPECT_EQ(version("1.0+ABC"), version("1.0+abc"));
    EXPECT_EQ(version("2.3.0"), version("v2.3"));
    EXPECT_NE(version("1.0+0"), version("1.0"));
}

// A few hundred version texts read both by this unit and by Python's packaging library:
// validity, normalised form and order must agree.
TEST(Pep440, AgreesWithPythonPackaging) {
    // No value means Python itself is absent, which skips the test. An empty value means Python is
    // there without the module, which fails it, so an incomplete setup is not passed over.
    const auto python = sunvexa::test::pythonWithModule(QStringLiteral("packaging"));
    if (!python) GTEST_SKIP() << "python3 is not installed";
    ASSERT_FALSE(python->isEmpty()) << "python3 lacks the packaging module (Debian: python3-packaging)";

    QStringList texts = {"",
                         " 1.0 ",
                         "\t2.0\n",
                         QString::fromUtf8("\u00a01.0"),
                         "v1",
                         "V1.0",
                         "vv1",
                         "1.0v",
                         "1..0",
                         "1.0.",
                         ".1",
                         "1.0-",
                         "1.0+",
                         "1.0+.a",
                         "1.0+a..b",
                         "1!",
                         "!1.0",
                         "a1.0",
                         "1.0abc",
                         "1.0rc1rc2",
                         "1.0 a1",
                         "1,0",
                         "1.0_a_1",
                         "1.0-1-1",
                         "1.0--1",
                         "1.0-post",
                         "1.0-r",
                         "1.0.dev-1",
                         "1.0-1.dev1",
                         "0.0",
                         "00.00",
                         "1.0+00",
                         "1.0+a.0",
                         "1.0+A-b_C",
                         "99999999999999999999999.1",
                         "1.0a",
                         "1.0alpha",
                         "1.0pre",
                         "1.0preview",
                         "1.0c",
                         "1.0.post",
                         "1.0post-0",
                         "1.0.rev.9",
                         "1.0.dev",
                         "1.0DEV",
                         "2.4.0-beta1",
                         "2.4.0b1",
                         "2.4.0rc1",
                         "2-4-0",
                         "2.3",
                         "2.3.0.0",
                         "2.2.9",
                         "1!2.3",
                         "1.0+local.version.1"};
    // Combinations of every part in its spellings, picked by a fixed generator.
    const QStringList epochs = {"", "", "1!", "0!", "02!"};
    const QStringList releases = {"1",     "1.0",   "1.0.0", "2.3",     "2.3.0",
                                  "2.4.0", "01.02", "10.0",  "1.2.3.4", "0"};
    // The repeated empty entries raise the chance that a part is left out: 3 of these 15 choices
    // give no pre-release.
    const QStringList pres = {"",   "",    "",   "a1",  "alpha2",   "b",     "beta1", "-beta.1",
                              "c1", "rc1", "RC", "pre", "preview3", "_rc_2", ".a"};
    const QStringList posts = {"", "", "", ".post1", "-1", "post", "_rev2", "r3", ".POST", "-post_4"};
    const QStringList devs = {"", "", "", ".dev", "dev1", "-dev_2", ".DEV3"};
    const QStringList locals = {"", "", "", "+local", "+ubuntu.1", "+abc-007", "+1.a", "+A"};
    quint32 state = 12345;
    // The unsigned 32-bit state wraps around by definition. The index comes from the upper half
    // because the low bits of such a generator repeat after short cycles. The first call turns
    // 12345 into 87628868, whose upper half is 1337, so a list of five gives entry 2.
    auto pick = [&state](const QStringList& list) {
        state = state * 1664525u + 1013904223u;
        return list[(state >> 16) % list.size()];
    };
    for (int i = 0; i < 300; ++i)
        texts << pick(epochs) + pick(releases) + pick(pres) + pick(posts) + pick(devs) + pick(locals);

    // Python prints the normalised form (or INVALID) and the number of the valid versions
    // below each one, so equal versions share a rank.
    const QString script = QStringLiteral(R"(
import sys, bisect
from packaging.version import Version, InvalidVersion
texts = sys.argv[1:]
parsed = []
for t in texts:
    try:
        parsed.append(Version(t))
    except InvalidVersion:
        parsed.append(None)
order = sorted(v for v in parsed if v is not None)
for v in parsed:
    print('INVALID' if v is None else '%s\t%d' % (v, bisect.bisect_left(order, v)))
)");
    // The texts travel as separate arguments, so the empty one and those with tabs or newlines
    // arrive unsplit.
    const auto output = sunvexa::test::runPython(script, texts, *python);
    ASSERT_TRUE(output.has_value());
    const QStringList lines = QString::fromUtf8(*output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Each text yields one non-empty line, so dropping empty pieces removes only the end of the
    // output. Equal counts are needed before lines[i] may be paired with texts[i].
    ASSERT_EQ(lines.size(), texts.size());

    std::vector<std::pair<Pep440Version, int>> valid;
    int invalid = 0;
    for (int i = 0; i < texts.size(); ++i) {
        const auto ours = Pep440Version::parse(texts[i]);
        const QStringList theirs = lines[i].split(QLatin1Char('\t'));
        if (theirs.first() == QLatin1String("INVALID")) {
            ++invalid;
            EXPECT_FALSE(ours.has_value()) << '"' << texts[i].toStdString() << "\" is valid to us only";
            continue;
        }
        // This must stop the test, since the optional is dereferenced just below.
        ASSERT_TRUE(ours.has_value()) << '"' << texts[i].toStdString() << "\" is invalid to us only";
        EXPECT_EQ(ours->toString(), theirs.first()) << '"' << texts[i].toStdString() << '"';
        valid.emplace_back(*ours, theirs.value(1).toInt());
    }
    // These floors keep the test from passing with hardly any refused or accepted texts to
    // compare.
    EXPECT_GE(invalid, 20);
    EXPECT_GT(valid.size(), 250u);
    for (const auto& [a, rankA] : valid) {
        for (const auto& [b, rankB] : valid) {
            const int expected = (rankA > rankB) - (rankA < rankB);
            const int c = Pep440Version::compare(a, b);
            ASSERT_EQ((c > 0) - (c < 0), expected)
                << a.toString().toStdString() << " vs " << b.toString().toStdString();
        }
    }
}
