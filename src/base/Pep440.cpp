/*
 * Parses a version text with one regular expression, stores its parts in normalised form, and
 * writes or orders versions from those parts alone. parse does all the normalising: leading zeros
 * go, label spellings are unified and local words are lowercased, which is what lets the
 * comparisons work on plain strings. compare goes through epoch, release, pre-release,
 * post-release, development release and local label, and the first difference decides. A missing
 * part is not simply skipped there: Bound places it below or above every real value, depending on
 * the part.
 */
#include "base/Pep440.h"

#include <QRegularExpression>

namespace sunvexa {

namespace {

// The version pattern of PEP 440 with its allowed spellings; matched case-insensitively.
const QRegularExpression& versionPattern() {
    // Digits are spelled [0-9] because \d would also match other scripts' digits under the Unicode
    // option, and the digit-string helpers handle ASCII only. The anchors at both ends make a text
    // with anything left over fail as a whole.
    static const QRegularExpression pattern(
        QStringLiteral(
            "^\\s*v?"
            "(?:(?<epoch>[0-9]+)!)?"
            "(?<release>[0-9]+(?:\\.[0-9]+)*)"
            "(?<pre>[-_.]?(?<pre_l>alpha|a|beta|b|preview|pre|c|rc)[-_.]?(?<pre_n>[0-9]+)?)?"
            "(?<post>(?:-(?<post_n1>[0-9]+))|(?:[-_.]?(?<post_l>post|rev|r)[-_.]?(?<post_n2>[0-9]+)?))?"
            "(?<dev>[-_.]?dev[-_.]?(?<dev_n>[0-9]+)?)?"
            "(?:\\+(?<local>[a-z0-9]+(?:[-_.][a-z0-9]+)*))?"
            "\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// A digit string without its leading zeros ("0" for zero; empty stays empty).
QString number(const QString& digits) {
    // Stops before the last digit, so "007" gives "7" and "000" gives "0" instead of an empty
    // string, which elsewhere means that a part is absent.
    int i = 0;
    while (i + 1 < digits.size() && digits[i] == QLatin1Char('0')) ++i;
    return digits.mid(i);
}

// Accepts ASCII digits only, and refuses empty text.
bool isNumber(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    }
    return true;
}

// Compares two normalised digit strings by value.
int compareNumbers(const QString& a, const QString& b) {
    // Without leading zeros the longer string is the larger number, so "10" is above "9". At equal
    // length, text order and numeric order agree. A leading zero in either argument would break
    // this.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

// Reduces a text comparison, which may return any magnitude, to -1, 0 or 1.
int sign(int value) { return (value > 0) - (value < 0); }

// An optional part with a number, or one of the two infinities of the ordering.
struct Bound {
    // The enumerator values are in sorting order, since compareBounds compares kinds with "<".
    // Label and value count only when the kind is Value.
    enum Kind { Below = -1, Value = 0, Above = 1 } kind;
    QString label;
    QString value;
};

int compareBounds(const Bound& a, const Bound& b) {
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    // Two equal infinities are a tie, which leaves the decision to the next part of the version.
    if (a.kind != Bound::Value) return 0;
    // Text order is enough for the labels because "a", "b" and "rc" already sort in release order.
    // Post and development bounds leave the label empty and so go straight to the number.
    if (const int c = a.label.compare(b.label)) return sign(c);
    return compareNumbers(a.value, b.value);
}

// A local label part: numbers order above words; words compare as text.
int compareLocalPart(const QString& a, const QString& b) {
    const bool na = isNumber(a);
    const bool nb = isNumber(b);
    if (na != nb) return na ? 1 : -1;
    return na ? compareNumbers(a, b) : sign(a.compare(b));
}

}  // namespace

std::optional<Pep440Version> Pep440Version::parse(const QString& text) {
    const QRegularExpressionMatch m = versionPattern().match(text);
    // Once the pattern has matched, nothing below can fail.
    if (!m.hasMatch()) return std::nullopt;

    Pep440Version v;
    // A group that took no part in the match has length 0, so the default epoch "0" stays.
    if (m.capturedLength(QStringLiteral("epoch")) > 0)
        v.m_epoch = number(m.captured(QStringLiteral("epoch")));
    for (const QString& part : m.captured(QStringLiteral("release")).split(QLatin1Char('.')))
        v.m_release << number(part);

    if (m.capturedLength(QStringLiteral("pre")) > 0) {
        const QString label = m.captured(QStringLiteral("pre_l")).toLower();
        if (label == QLatin1String("alpha") || label == QLatin1String("a")) {
            v.m_preLabel = QStringLiteral("a");
        } else if (label == QLatin1String("beta") || label == QLatin1String("b")) {
            v.m_preLabel = QStringLiteral("b");
        } else {
            v.m_preLabel = QStringLiteral("rc");  // c, rc, pre, preview
        }
        const QString n = m.captured(QStringLiteral("pre_n"));
        // A label without a number counts as number 0: "1.0a" is stored like "1.0a0".
        v.m_preNumber = n.isEmpty() ? QStringLiteral("0") : number(n);
    }
    if (m.capturedLength(QStringLiteral("post")) > 0) {
        // The two spellings use separate groups, of which at most one is filled: "1.0-2" fills the
        // first, "1.0.post2" the second.
        QString n = m.captured(QStringLiteral("post_n1"));
        if (n.isEmpty()) n = m.captured(QStringLiteral("post_n2"));
        // The explicit "0" also marks the part as present; an empty string would make "1.0.post"
        // equal to "1.0".
        v.m_post = n.isEmpty() ? QStringLiteral("0") : number(n);
    }
    if (m.capturedLength(QStringLiteral("dev")) > 0) {
        const QString n = m.captured(QStringLiteral("dev_n"));
        v.m_dev = n.isEmpty() ? QStringLiteral("0") : number(n);
    }
    if (m.capturedLength(QStringLiteral("local")) > 0) {
        static const QRegularExpression separators(QStringLiteral("[-_.]"));
        // Each separator is discarded, so "Ubuntu_01" and "ubuntu.1" both become the parts
        // "ubuntu" and "1".
        for (const QString& part : m.captured(QStringLiteral("local")).split(separators))
            v.m_local << (isNumber(part) ? number(part) : part.toLower());
    }
    return v;
}

// "v1.0-ALPHA_1" comes out as "1.0a1". Trailing release zeros are kept, so versions that compare
// equal, such as "1.0" and "1.0.0", can have different texts.
QString Pep440Version::toString() const {
    QString text;
    if (m_epoch != QLatin1String("0")) text += m_epoch + QLatin1Char('!');
    text += m_release.join(QLatin1Char('.'));
    if (!m_preLabel.isEmpty()) text += m_preLabel + m_preNumber;
    if (!m_post.isEmpty()) text += QStringLiteral(".post") + m_post;
    if (!m_dev.isEmpty()) text += QStringLiteral(".dev") + m_dev;
    if (!m_local.isEmpty()) text += QLatin1Char('+') + m_local.join(QLatin1Char('.'));
    return text;
}

int Pep440Version::compare(const Pep440Version& a, const Pep440Version& b) {
    if (const int c = compareNumbers(a.m_epoch, b.m_epoch)) return c;

    // Release parts, trailing zeros ignored.
    auto significant = [](const QStringList& release) {
        int n = release.size();
        while (n > 0 && release[n - 1] == QLatin1String("0")) --n;
        return n;
    };
    const int na = significant(a.m_release);
    const int nb = significant(b.m_release);
    for (int i = 0; i < qMin(na, nb); ++i) {
        if (const int c = compareNumbers(a.m_release[i], b.m_release[i])) return c;
    }
    // The common parts are equal, and the longer release ends in a non-zero part where the other
    // has an implied zero, so it is larger: "1" sorts before "1.0.1".
    if (na != nb) return na < nb ? -1 : 1;

    // Pre-release: a bare development release sorts before every pre-release; no
    // pre-release at all sorts after them.
    auto pre = [](const Pep440Version& v) -> Bound {
        // The post-release must be empty too: "1.0.dev1" goes below "1.0a1", whereas
        // "1.0.post1.dev2" belongs after the final release and takes the branch for Above.
        if (v.m_preLabel.isEmpty() && v.m_post.isEmpty() && !v.m_dev.isEmpty()) return {Bound::Below, {}, {}};
        if (v.m_preLabel.isEmpty()) return {Bound::Above, {}, {}};
        return {Bound::Value, v.m_preLabel, v.m_preNumber};
    };
    if (const int c = compareBounds(pre(a), pre(b))) return c;

    // No post-release sorts lowest, so "1.0" comes before even "1.0.post0".
    auto post = [](const Pep440Version& v) -> Bound {
        return v.m_post.isEmpty() ? Bound{Bound::Below, {}, {}} : Bound{Bound::Value, {}, v.m_post};
    };
    if (const int c = compareBounds(post(a), post(b))) return c;

    // The opposite of the post-release: a missing part sorts highest, so "1.0a1.dev1" comes before
    // "1.0a1".
    auto dev = [](const Pep440Version& v) -> Bound {
        return v.m_dev.isEmpty() ? Bound{Bound::Above, {}, {}} : Bound{Bound::Value, {}, v.m_dev};
    };
    if (const int c = compareBounds(dev(a), dev(b))) return c;

    // Local labels: none sorts first; then part by part, a shorter prefix first.
    for (int i = 0; i < qMin(a.m_local.size(), b.m_local.size()); ++i) {
        if (const int c = compareLocalPart(a.m_local[i], b.m_local[i])) return c;
    }
    // All shared parts are equal here, so "1.0+ubuntu" precedes "1.0+ubuntu.1", and a version
    // without a label precedes both.
    if (a.m_local.size() != b.m_local.size()) return a.m_local.size() < b.m_local.size() ? -1 : 1;
    return 0;
}

}  // namespace sunvexa
