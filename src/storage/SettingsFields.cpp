/*
 * Turns numbers, codes and stored profile texts into the values a settings box would hold, using
 * the limits in the field rows. Panel defaults and restored profiles take separate paths: the
 * first copies a row's initial value directly, the second converts the text and then passes
 * numbers and codes through the box rules. Both write into the caller's section, and a later row
 * may read what an earlier one left there.
 */
#include "storage/SettingsFields.h"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "base/Errors.h"

namespace sunvexa::SettingsFields {

namespace {

// A spin box shows its value with a fixed number of decimals and keeps exactly what it
// shows: the value is rounded through its fixed-point text, as the box does.
double roundToDecimals(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    return QString::number(value, 'f', decimals).toDouble();
}

}  // namespace

const Field& Table::operator[](const char* key) const {
    for (const Field& field : *this)
        if (std::strcmp(field.key, key) == 0) return field;
    throw std::out_of_range(std::string("no settings field ") + section + "/" + key);
}

double boxValue(const Field& field, double value) { return boxValue(field, value, field.minimum); }

double boxValue(const Field& field, double value, double minimum) {
    // A box cannot hold what is not a finite number; clamping inf (or 1e400) to a limit
    // would run the cell at a value nobody entered, so it is refused like nan.
    if (!std::isfinite(value))
        throw ValueError(
            QStringLiteral("invalid number for '%1': '%2'").arg(keyOf(field), QString::number(value)));
    const double rounded = roundToDecimals(value, field.decimals);
    // The limits are rounded too, so a clamped result is still a number the box can show. The
    // perturb_v fallback of 0.05 has one decimal and becomes 0.4, its minimum. The minimum must
    // not exceed the maximum, as std::clamp requires.
    return std::clamp(rounded, roundToDecimals(minimum, field.decimals),
                      roundToDecimals(field.maximum, field.decimals));
}

long long codeValue(const Field& field, long long code) {
    if (field.kind == Kind::Radio) return code != 0 ? 1 : 0;
    // An outside combo code becomes -1 rather than a valid item, so checkCodes refuses it instead
    // of running with another choice.
    return code >= 0 && code < field.items ? code : -1;
}

void setInitial(SettingsSection& section, const Field& field) {
    const QString key = keyOf(field);
    switch (field.kind) {
        case Kind::Number:
        case Kind::Volt:
            section.set(key, field.initial);
            break;
        case Kind::Integer:
        case Kind::Combo:
        case Kind::Radio:
            section.set(key, static_cast<long long>(field.initial));
            break;
        case Kind::Text:
            section.set(key, QString::fromUtf8(field.text));
            break;
        case Kind::Folder:
            section.set(key, QDir::homePath());
            break;
        case Kind::Derived:
            break;
    }
}

void restoreField(SettingsSection& section, const Field& field, const TextSection& stored) {
    const QString key = keyOf(field);
    switch (field.kind) {
        case Kind::Number:
        case Kind::Volt: {
            const double value = restoreDouble(stored, key, field.fallback);
            // max_v takes its lower limit from the min_v already in the section, so min_v must be
            // restored first: with min_v at 5, a stored max_v of 3 becomes 5. Without min_v, the
            // row's own minimum applies.
            const double minimum = field.atLeast && section.contains(QString::fromLatin1(field.atLeast))
                                       ? section.toDouble(QString::fromLatin1(field.atLeast))
                                       : field.minimum;
            section.set(key, boxValue(field, value, minimum));
            break;
        }
        case Kind::Integer:
            // Out-of-range whole numbers are clamped, not refused: an MPPT interval of 150 becomes
            // 99.
            section.set(key, std::clamp<long long>(restoreInt(stored, key, (long long)field.fallback),
                                                   (long long)field.minimum, (long long)field.maximum));
            break;
        case Kind::Combo:
        case Kind::Radio:
            section.set(key, codeValue(field, restoreInt(stored, key, (long long)field.fallback)));
            break;
        case Kind::Text:
            section.set(key, restoreText(stored, key, QString::fromUtf8(field.text)));
            break;
        case Kind::Folder:
            section.set(key, restoreText(stored, key, QDir::homePath()));
            break;
        case Kind::Derived:
            break;
    }
}

}  // namespace sunvexa::SettingsFields
