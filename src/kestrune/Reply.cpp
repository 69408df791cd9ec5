/*
 * Turns raw reply text into a typed Reply chosen by a format name, and renders a Reply as display
 * text or as a QVariant. formatReply() settles the name first and then hands the text to the
 * strip, vector, matrix or number conversion, or to autoFormat(), which picks one by testing the
 * reply patterns. The conversions share toNumber(), so a part that does not parse leaves as a
 * ValueError quoting the whole reply. The renderers visit the variant and branch on its type at
 * compile time.
 */
#include "kestrune/Reply.h"

#include <QVariantList>

#include "base/Errors.h"
#include "base/TextForms.h"
#include "kestrune/Device.h"
#include "kestrune/Logging.h"
#include "kestrune/ReplyPatterns.h"

namespace kestrune {

bool Reply::isEmpty() const {
    return std::visit(
        [](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            // A number counts as a reading whatever its value, so 0 is not empty. For a matrix the
            // number of rows decides, not what the rows hold.
            if constexpr (std::is_same_v<T, Absent>)
                return true;
            else if constexpr (std::is_same_v<T, double>)
                return false;
            else if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, QStringList>)
                return v.isEmpty();
            else
                return v.empty();
        },
        m_value);
}

QString Reply::toDisplayText() const {
    using sunvexa::text::formatDouble;
    auto vectorText = [](const Vector& v) {
        QStringList parts;
        for (double x : v) parts << formatDouble(x);
        return QStringLiteral("[") + parts.join(QStringLiteral(", ")) + QStringLiteral("]");
    };
    return std::visit(
        [&](const auto& v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Absent>)
                return QStringLiteral("None");
            else if constexpr (std::is_same_v<T, QString>)
                return v;
            else if constexpr (std::is_same_v<T, QStringList>)
                return sunvexa::text::formatTextList(v);
            else if constexpr (std::is_same_v<T, double>)
                return formatDouble(v);
            else if constexpr (std::is_same_v<T, Vector>)
                return vectorText(v);
            else {
                // The last branch is the matrix: each row is rendered as a vector and the rows are
                // bracketed again, giving the shape [[a, b], [c, d]].
                QStringList rows;
                for (const Vector& row : v) rows << vectorText(row);
                return QStringLiteral("[") + rows.join(QStringLiteral(", ")) + QStringLiteral("]");
            }
        },
        m_value);
}

QVariant Reply::toVariant() const {
    auto vectorVariant = [](const Vector& v) {
        QVariantList list;
        list.reserve(static_cast<int>(v.size()));
        for (double x : v) list << x;
        return list;
    };
    return std::visit(
        [&](const auto& v) -> QVariant {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Absent>)
                return QVariant();
            else if constexpr (std::is_same_v<T, Vector>)
                return vectorVariant(v);
            else if constexpr (std::is_same_v<T, Matrix>) {
                QVariantList rows;
                // The explicit QVariant keeps the row as one element. Appending a bare
                // QVariantList would concatenate its items, and the rows {1, 2} and {3, 4} would
                // end up as one flat list of four numbers.
                for (const Vector& row : v) rows << QVariant(vectorVariant(row));
                return rows;
            } else
                return QVariant(v);
        },
        m_value);
}

namespace {

// Takes the whole reply beside the part so that the error shows the full text and not just the
// piece that failed.
double toNumber(const QString& part, const QString& reply) {
    const auto value = sunvexa::text::parseDouble(part);
    if (!value)
        throw sunvexa::ValueError(QStringLiteral("could not convert reply to a number: '%1'").arg(reply));
    return *value;
}

// "[1;2;3]\n" is stripped to "1;2;3" and gives {1, 2, 3}. Splitting an empty text still yields one
// empty part, so toNumber() runs at least once.
Vector toVector(const QString& reply) {
    Vector out;
    const QStringList parts = stripReply(reply).split(QLatin1Char(';'));
    out.reserve(static_cast<std::size_t>(parts.size()));
    for (const QString& p : parts) out.push_back(toNumber(p, reply));
    return out;
}

// Semicolons separate rows and commas the values within a row: "[1,2;3,4]\n" gives {{1, 2}, {3,
// 4}}. Row lengths follow the text and are not compared.
Matrix toMatrix(const QString& reply) {
    Matrix out;
    const QStringList rows = stripReply(reply).split(QLatin1Char(';'));
    out.reserve(static_cast<std::size_t>(rows.size()));
    for (const QString& row : rows) {
        Vector values;
        for (const QString& p : row.split(QLatin1Char(','))) values.push_back(toNumber(p, reply));
        out.push_back(std::move(values));
    }
    return out;
}

// The numeric patterns must be tried before the line feed test, because they accept a final line
// feed: "5\n" would otherwise come back as the text "5" instead of a number.
Reply autoFormat(const QString& reply) {
    if (matchesMatrix(reply)) return Reply(toMatrix(reply));
    if (matchesArray(reply)) return Reply(toVector(reply));
    if (matchesNumber(reply)) return Reply(toNumber(reply, reply));
    if (reply.contains(QLatin1Char('\n'))) {
        const QStringList parts = stripReply(reply).split(QLatin1Char('\n'));
        // Stripping removes the outer line feeds first, so "OK\n" becomes the single text "OK",
        // while "a\nb\n" becomes a list of two.
        if (parts.size() == 1) return Reply(parts.front());
        return Reply(parts);
    }
    return Reply(reply);
}

}  // namespace

Reply formatReply(const std::optional<QString>& raw, const QString& format) {
    // Must come before the warning below, so that the LOG level already decides whether it is
    // shown.
    ensureLogLevel();
    if (format.isEmpty()) return raw ? Reply(*raw) : Reply();
    // The name is resolved before the reply is looked at, so an unknown format is reported even
    // when there is no reply.
    enum class Kind { Auto, Strip, Array, Matrix, Number, None };
    Kind kind;
    if (format == QLatin1String("auto"))
        kind = Kind::Auto;
    else if (format == QLatin1String("strip"))
        kind = Kind::Strip;
    else if (format == QLatin1String("array"))
        kind = Kind::Array;
    else if (format == QLatin1String("matrix"))
        kind = Kind::Matrix;
    else if (format == QLatin1String("number"))
        kind = Kind::Number;
    else if (format == QLatin1String("none"))
        kind = Kind::None;
    else {
        qCWarning(lcKestrune, "Formatter not found");
        return raw ? Reply(*raw) : Reply();
    }
    if (!raw) return Reply();
    const QString& text = *raw;
    // Array, matrix and number convert without testing a pattern first, so unsuitable text reaches
    // toNumber(). Auto returns text that fits no numeric pattern as text.
    switch (kind) {
        case Kind::Auto:
            return autoFormat(text);
        case Kind::Strip:
            return Reply(stripReply(text));
        case Kind::Array:
            return Reply(toVector(text));
        case Kind::Matrix:
            return Reply(toMatrix(text));
        case Kind::Number:
            return Reply(toNumber(text, text));
        case Kind::None:
            break;
    }
    // Reached for "none": the text stays as received, line feed included.
    return Reply(text);
}

}  // namespace kestrune
