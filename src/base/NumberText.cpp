/*
 * Turns numbers and rich text into short texts for people. For numbers, siFormat rounds the value
 * once to learn which prefix it needs, asks siPrefix for that prefix, then rounds the scaled value
 * for display. For rich text, richToPlainText first converts the contents of sup and sub tags,
 * because withoutTags, which it calls last, would drop those tags and lose their meaning.
 * keepUnitsWithNumbers stands apart and returns rich text again. Apart from constant tables and
 * patterns built on first use, no state is kept between calls.
 */
#include "base/NumberText.h"

#include <QChar>
#include <QHash>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace sunvexa {

double SiPrefix::factor() const { return std::pow(10.0, exponent); }

// Works in steps of three decades: 1234 has log10 of about 3.09, a third of that floors to 1, so
// the exponent is 3 and the symbol "k". The sign is dropped first, so -1234 gets the same prefix.
SiPrefix siPrefix(double value) {
    static const char16_t* const symbols[] = {u"y", u"z", u"a", u"f", u"p", u"n", u"\u03BC", u"m", u"",
                                              u"k", u"M", u"G", u"T", u"P", u"E", u"Z",      u"Y"};
    SiPrefix p;
    const double a = std::abs(value);
    // Zero must leave here because its logarithm is minus infinity, which cannot be converted to
    // an int.
    if (a == 0.0 || !std::isfinite(a)) return p;
    int exp3 = int(std::floor(std::log10(a) / 3.0));
    // log10 can land just below an integer for exact powers of ten; correct either way.
    if (a / std::pow(10.0, 3 * (exp3 + 1)) >= 1.0)
        ++exp3;
    else if (a / std::pow(10.0, 3 * exp3) < 1.0)
        --exp3;
    // Keeps the index inside the 17 symbols. Beyond the ends the outermost prefix stays, so 1e30
    // gets "Y" and is shown as 1000000 of it.
    exp3 = std::clamp(exp3, -8, 8);
    p.exponent = 3 * exp3;
    // The table starts at exponent -24, so adding 8 puts the empty symbol for exponent 0 at index
    // 8.
    p.symbol = QString::fromUtf16(symbols[exp3 + 8]);
    return p;
}

namespace {

// `value` rounded to `digits` significant digits, as plain decimal text without
// trailing zeros.
QString significant(double value, int digits) {
    if (value == 0.0) return QStringLiteral("0");
    // Power of ten of the leading digit: 2 for 123.4, -2 for 0.05. With 4 digits these give 1 and
    // 5 decimals.
    const int magnitude = int(std::floor(std::log10(std::abs(value))));
    const int decimals = digits - 1 - magnitude;
    if (decimals >= 0) {
        QString text = QString::number(value, 'f', decimals);
        // Zeros are stripped only behind a decimal point; in a whole number such as "1200" they
        // carry the value.
        if (text.contains(QLatin1Char('.'))) {
            while (text.endsWith(QLatin1Char('0'))) text.chop(1);
            if (text.endsWith(QLatin1Char('.'))) text.chop(1);
        }
        if (text == QLatin1String("-0")) text = QStringLiteral("0");
        return text;
    }
    // Rounding falls left of the decimal point here: 1234 at 2 digits has decimals -2, so step is
    // 100 and the result is "1200".
    const double step = std::pow(10.0, -decimals);
    return QString::number(std::round(value / step) * step, 'f', 0);
}

QString mapScript(const QString& text, bool super) {
    static const QHash<QChar, QChar> sup = {
        {'0', u'\u2070'}, {'1', u'\u00B9'}, {'2', u'\u00B2'},      {'3', u'\u00B3'}, {'4', u'\u2074'},
        {'5', u'\u2075'}, {'6', u'\u2076'}, {'7', u'\u2077'},      {'8', u'\u2078'}, {'9', u'\u2079'},
        {'+', u'\u207A'}, {'-', u'\u207B'}, {'=', u'\u207C'},      {'(', u'\u207D'}, {')', u'\u207E'},
        {'n', u'\u207F'}, {'i', u'\u2071'}, {u'\u2212', u'\u207B'}};
    static const QHash<QChar, QChar> sub = {
        {'0', u'\u2080'}, {'1', u'\u2081'}, {'2', u'\u2082'}, {'3', u'\u2083'},
        {'4', u'\u2084'}, {'5', u'\u2085'}, {'6', u'\u2086'}, {'7', u'\u2087'},
        {'8', u'\u2088'}, {'9', u'\u2089'}, {'+', u'\u208A'}, {'-', u'\u208B'},
        {'=', u'\u208C'}, {'(', u'\u208D'}, {')', u'\u208E'}, {u'\u2212', u'\u208B'}};
    const auto& table = super ? sup : sub;
    QString out;
    out.reserve(text.size());
    // A character without an entry is its own default, so letters such as "x" pass through
    // unchanged.
    for (const QChar c : text) out += table.value(c, c);
    return out;
}

const QRegularExpression& tagPattern() {
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    return tags;
}

}  // namespace

QString siFormat(double value, int precision, const QString& unit) {
    const QString suffix = QLatin1Char(' ') + unit;
    if (std::isnan(value)) return QStringLiteral("nan") + suffix;
    if (std::isinf(value)) return (value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf")) + suffix;
    precision = std::max(1, precision);
    if (value == 0.0) return QStringLiteral("0") + suffix;
    // Round first, so a value that rounds up to the next prefix is shown with it.
    const double rounded = significant(value, precision).toDouble();
    const SiPrefix prefix = siPrefix(rounded);
    // Scales the unrounded value, so only one rounding reaches the text. 999.96 at 4 digits rounds
    // to 1000 and picks "k"; 0.99996 is then rounded to "1".
    const double scaled = value / prefix.factor();
    return significant(scaled, precision) + QLatin1Char(' ') + prefix.symbol + unit;
}

QString keepUnitsWithNumbers(const QString& rich) {
    // The lookahead leaves the next character unconsumed and rejects digits, so the blank in "10
    // 20" remains breakable while the one in "12.3 %" does not.
    static const QRegularExpression blankAfterNumber(QStringLiteral("(\\d) (?=[^\\s\\d<])"));
    QString out;
    out.reserve(rich.size());
    int from = 0;
    while (from < rich.size()) {
        const int tag = rich.indexOf(QLatin1Char('<'), from);
        // Only the text between tags is edited, so blanks inside a tag's attributes survive.
        // Digit, blank and following character must lie in the same stretch for the pattern to
        // match.
        QString text = rich.mid(from, tag < 0 ? -1 : tag - from);
        text.replace(blankAfterNumber, QStringLiteral("\\1") + QChar(0x00A0));
        out += text;
        if (tag < 0) break;
        const int end = rich.indexOf(QLatin1Char('>'), tag);
        out += rich.mid(tag, end < 0 ? -1 : end + 1 - tag);
        // A tag that is never closed has been copied through to the end of the text, so nothing is
        // left to scan.
        if (end < 0) break;
        from = end + 1;
    }
    return out;
}

QString withoutTags(const QString& rich) {
    QString out = rich;
    // Tags go before entities are decoded; otherwise "&lt;b&gt;" would become "<b>" and be removed
    // as a tag.
    out.remove(tagPattern());
    out.replace(QLatin1String("&lt;"), QLatin1String("<"));
    out.replace(QLatin1String("&gt;"), QLatin1String(">"));
    out.replace(QLatin1String("&quot;"), QLatin1String("\""));
    out.replace(QLatin1String("&nbsp;"), QLatin1String(" "));
    // Decoded last, so that "&amp;lt;" ends as the text "&lt;" and is not decoded a second time to
    // "<".
    out.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return out;
}

QString richToPlainText(const QString& rich) {
    // The lazy group stops at the first closing tag of the same name, so two superscripts in one
    // text stay two matches.
    static const QRegularExpression scripts(QStringLiteral("<(sup|sub)>(.*?)</\\1>"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString out;
    int last = 0;
    auto it = scripts.globalMatch(rich);
    while (it.hasNext()) {
        const auto m = it.next();
        out += rich.mid(last, m.capturedStart() - last);
        QString inner = m.captured(2);
        // Tags nested in the script are dropped before mapping, so that their characters are not
        // turned into superscripts: "cm<sup><b>-1</b></sup>" gives "cm⁻¹".
        inner.remove(tagPattern());
        out += mapScript(inner, m.captured(1).compare(QLatin1String("sup"), Qt::CaseInsensitive) == 0);
        last = m.capturedEnd();
    }
    out += rich.mid(last);
    return withoutTags(out);
}

}  // namespace sunvexa
