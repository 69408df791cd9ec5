/*
 * Turns numbers, truth values and lists into Python-style text and reads such text back. The
 * readers trim the text first and return nullopt for what does not fit the form. Both list readers
 * have listItems cut the bracketed text into items and then convert these one by one, so a single
 * bad item fails the whole list. Separately, printable uses isDirectionControl to decide which
 * characters to show as escapes. The functions share no state.
 */
#include "base/TextForms.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace sunvexa::text {

QString formatDouble(double value) {
    if (std::isnan(value)) return QStringLiteral("nan");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");

    // Shortest round-trip digits in scientific form, e.g. "-1.2345e+02".
    char buf[64];
    // Without a precision, to_chars picks the fewest digits that read back to the same double.
    // That form is far shorter than 64 characters, so res.ec needs no check; no terminator is
    // written, so the text ends at res.ptr.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const bool negative = sci[0] == '-';
    if (negative) sci.erase(0, 1);
    const auto ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    const int exponent = std::atoi(sci.c_str() + ePos + 1);
    // The digits without their point, to be placed anew by the exponent: -123.45 arrives as
    // "-1.2345e+02" and leaves digits "12345" and exponent 2.
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;

    std::string out;
    // Exponents from -4 to 15 print in plain form. 0.0001 (exponent -4) therefore stays as it is,
    // while 0.00001 becomes "1e-05" and 10 to the 16th "1e+16".
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char expBuf[16];
        std::snprintf(expBuf, sizeof expBuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += expBuf;
    } else if (exponent < 0) {
        // 0.00123 has digits "123" and exponent -3, so two zeros go between the point and the
        // digits.
        out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
        // The number of digits before the point. 1200 has digits "12" and exponent 3, so it is
        // padded to four digits and gets ".0"; 123.45 is cut after its third digit.
        const size_t intLen = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= intLen) {
            out = digits + std::string(intLen - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intLen) + "." + digits.substr(intLen);
        }
    }
    // The sign was taken off so that positions in the text count digits only. Negative zero keeps
    // its sign and prints as "-0.0".
    if (negative) out.insert(0, "-");
    return QString::fromStdString(out);
}

QString formatInt(long long value) { return QString::number(value); }

QString formatBool(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

QString formatIntList(const std::vector<long long>& values) {
    QStringList parts;
    for (long long v : values) parts << QString::number(v);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString formatTextList(const QStringList& values) {
    QStringList parts;
    for (const QString& v : values) {
        // Single quotes unless the text holds one and no double quote, as repr does.
        const bool useDouble = v.contains(QLatin1Char('\'')) && !v.contains(QLatin1Char('"'));
        QString body = v;
        // Backslashes are doubled before quotes are escaped; the other way round, the backslash
        // put before a quote would be doubled too.
        body.replace(QLatin1String("\\"), QLatin1String("\\\\"));
        if (useDouble) {
            parts << QLatin1Char('"') + body + QLatin1Char('"');
        } else {
            body.replace(QLatin1String("'"), QLatin1String("\\'"));
            parts << QLatin1Char('\'') + body + QLatin1Char('\'');
        }
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

std::optional<long long> parseInt(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    if (s.empty()) return std::nullopt;
    size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    // A sign alone is not a number.
    if (start == s.size()) return std::nullopt;
    for (size_t i = start; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    long long value = 0;
    // from_chars takes a leading minus but no plus, so the plus is skipped here.
    const char* first = s.c_str() + (s[0] == '+' ? 1 : 0);
    auto res = std::from_chars(first, s.c_str() + s.size(), value);
    // Digits that do not fit a long long, such as "9223372036854775808", give nullopt rather than
    // a clipped value.
    if (res.ec != std::errc() || res.ptr != s.c_str() + s.size()) return std::nullopt;
    return value;
}

std::optional<double> parseDouble(const QString& text) {
    std::string s = text.trimmed().toLower().toStdString();
    if (s.empty()) return std::nullopt;
    if (s == "inf" || s == "+inf" || s == "infinity" || s == "+infinity")
        return std::numeric_limits<double>::infinity();
    if (s == "-inf" || s == "-infinity") return -std::numeric_limits<double>::infinity();
    if (s == "nan" || s == "+nan" || s == "-nan") return std::numeric_limits<double>::quiet_NaN();
    const char* first = s.c_str();
    if (*first == '+') ++first;
    // With the plus skipped, from_chars would still accept a minus and read "+-1" as -1, so a
    // second sign is refused here.
    if (*first == '-' && (first[1] == '+' || first[1] == '-')) return std::nullopt;
    double value = 0;
    auto res = std::from_chars(first, s.c_str() + s.size(), value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity and underflow as zero, as Python's float() does.
        const double v = std::strtod(first, nullptr);
        return v;
    }
    // from_chars stops at the first character it cannot use, so "1.5x" is caught by comparing the
    // end pointer.
    if (res.ec != std::errc() || res.ptr != s.c_str() + s.size()) return std::nullopt;
    return value;
}

std::optional<bool> parseBool(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes") ||
        t == QLatin1String("on"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("0") || t == QLatin1String("no") ||
        t == QLatin1String("off"))
        return false;
    return std::nullopt;
}

namespace {
// Splits the inside of "[...]" at top-level commas; nullopt when not bracketed.
std::optional<QStringList> listItems(const QString& text) {
    const QString t = text.trimmed();
    if (t.size() < 2 || !t.startsWith(QLatin1Char('[')) || !t.endsWith(QLatin1Char(']'))) return std::nullopt;
    const QString inner = t.mid(1, t.size() - 2).trimmed();
    if (inner.isEmpty()) return QStringList();
    QStringList items;
    QString current;
    // A null quote means the scan is outside quoted text; otherwise it holds the character that
    // will close it.
    QChar quote;
    bool escaped = false;
    for (QChar c : inner) {
        // Inside quotes a comma is ordinary text, and a character after a backslash cannot close
        // the quote. Items keep their quotes and backslashes for parseTextList to undo.
        if (!quote.isNull()) {
            current += c;
            if (escaped) {
                escaped = false;
            } else if (c == QLatin1Char('\\')) {
                escaped = true;
            } else if (c == quote) {
                quote = QChar();
            }
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            current += c;
        } else if (c == QLatin1Char(',')) {
            items << current.trimmed();
            current.clear();
        } else {
            current += c;
        }
    }
    if (!quote.isNull()) return std::nullopt;
    // The last item has no comma after it to add it. An empty item in the middle, as in "[1,,2]",
    // is kept, and both callers then refuse it.
    items << current.trimmed();
    // A trailing comma ("[1, 2,]") is allowed as in Python literals.
    if (items.size() > 1 && items.last().isEmpty()) items.removeLast();
    return items;
}
}  // namespace

std::optional<std::vector<long long>> parseIntList(const QString& text) {
    auto items = listItems(text);
    if (!items) return std::nullopt;
    std::vector<long long> out;
    for (const QString& item : *items) {
        auto v = parseInt(item);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

std::optional<QStringList> parseTextList(const QString& text) {
    auto items = listItems(text);
    if (!items) return std::nullopt;
    QStringList out;
    for (const QString& item : *items) {
        // A lone quote character would otherwise count as both its opening and its closing quote.
        if (item.size() < 2) return std::nullopt;
        const QChar q = item.front();
        if ((q != QLatin1Char('\'') && q != QLatin1Char('"')) || item.back() != q) return std::nullopt;
        QString body;
        bool escaped = false;
        for (QChar c : item.mid(1, item.size() - 2)) {
            // Keeping the character after a backslash as it stands undoes both escapes
            // formatTextList writes. No other escapes are interpreted: a backslash and "n" read as
            // "n".
            if (escaped) {
                body += c;
                escaped = false;
            } else if (c == QLatin1Char('\\')) {
                escaped = true;
            } else {
                body += c;
            }
        }
        out << body;
    }
    return out;
}

bool isDirectionControl(QChar c) {
    const ushort u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069);
}

QString printable(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Control characters lie below 0x100 and get two hex digits, the direction characters lie
        // above and get four. Backslashes already in the text are not escaped, so the result is
        // for display and cannot be turned back reliably.
        if (c == QLatin1Char('\t') || (c.category() != QChar::Other_Control && !isDirectionControl(c)))
            out += c;
        else if (c.unicode() <= 0xFF)
            out += QStringLiteral("\\x") +
                   QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u") +
                   QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    }
    return out;
}

}  // namespace sunvexa::text
