// A formatted instrument reply: absent, text, list of texts, number, vector or matrix.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <variant>
#include <vector>

namespace kestrune {

struct Absent {
    bool operator==(const Absent&) const { return true; }
};
using Vector = std::vector<double>;
using Matrix = std::vector<std::vector<double>>;

class Reply {
public:
    using Storage = std::variant<Absent, QString, QStringList, double, Vector, Matrix>;

    Reply() = default;
    Reply(Storage value) : m_value(std::move(value)) {}
    Reply(const QString& text) : m_value(text) {}

    bool isAbsent() const { return std::holds_alternative<Absent>(m_value); }
    bool isText() const { return std::holds_alternative<QString>(m_value); }
    bool isTextList() const { return std::holds_alternative<QStringList>(m_value); }
    bool isNumber() const { return std::holds_alternative<double>(m_value); }
    bool isVector() const { return std::holds_alternative<Vector>(m_value); }
    bool isMatrix() const { return std::holds_alternative<Matrix>(m_value); }

    const QString& text() const { return std::get<QString>(m_value); }
    const QStringList& textList() const { return std::get<QStringList>(m_value); }
    double number() const { return std::get<double>(m_value); }
    const Vector& vector() const { return std::get<Vector>(m_value); }
    const Matrix& matrix() const { return std::get<Matrix>(m_value); }
    const Storage& value() const { return m_value; }

    // Empty text, empty list, empty vector, empty matrix or absent.
    bool isEmpty() const;
    // A readable rendering for messages and logs.
    QString toDisplayText() const;

    // As a QVariant: null, QString, QStringList, double, QVariantList of doubles, or
    // QVariantList of QVariantLists (matrix rows).
    QVariant toVariant() const;

    bool operator==(const Reply& other) const { return m_value == other.m_value; }

private:
    Storage m_value;
};

}  // namespace kestrune
