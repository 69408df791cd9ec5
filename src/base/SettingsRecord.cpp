/*
 * Holds settings in two forms, typed and as text, and converts between them. Sections and items
 * sit in vectors of pairs that are searched from the front, which preserves insertion order.
 * TextRecord::fromSettings turns a typed record into text through settingToText, and the restore
 * functions read single values back, with the caller choosing the kind because the text does not
 * carry it. Typed keys are matched exactly, whereas text keys ignore case; section names are exact
 * in both forms.
 */
#include "base/SettingsRecord.h"

#include "base/Errors.h"
#include "base/TextForms.h"

namespace sunvexa {

namespace {
// Merges several lambdas into one callable by inheriting from all of them; the using declaration
// puts their call operators into one overload set for std::visit.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets the compiler deduce the lambda types from a braced list of them.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

QString kindMismatch(const QString& key, const char* kind) {
    return QStringLiteral("Setting '%1' is not %2").arg(key, QLatin1String(kind));
}
}  // namespace

// Each alternative has a lambda of its exact type, so an integer is not converted to double on the
// way. Texts are returned without quotes, so the text "5" and the integer 5 give the same result.
QString settingToText(const SettingValue& value) {
    return std::visit(Overloaded{
                          [](const NoValue&) { return QStringLiteral("None"); },
                          [](long long v) { return text::formatInt(v); },
                          [](double v) { return text::formatDouble(v); },
                          [](const QString& v) { return v; },
                          [](const std::vector<long long>& v) { return text::formatIntList(v); },
                          [](const QStringList& v) { return text::formatTextList(v); },
                      },
                      value);
}

void SettingsSection::set(const QString& key, SettingValue value) {
    // Replacing in place keeps the key's position, so changing a value does not reorder the
    // section.
    for (auto& item : m_items) {
        if (item.first == key) {
            item.second = std::move(value);
            return;
        }
    }
    m_items.emplace_back(key, std::move(value));
}

bool SettingsSection::contains(const QString& key) const {
    for (const auto& item : m_items)
        if (item.first == key) return true;
    return false;
}

// The reference points into the section's own storage, so adding a key afterwards can invalidate
// it.
const SettingValue& SettingsSection::value(const QString& key) const {
    for (const auto& item : m_items)
        if (item.first == key) return item.second;
    throw ValueError(QStringLiteral("Setting '%1' is missing").arg(key));
}

QStringList SettingsSection::keys() const {
    QStringList out;
    for (const auto& item : m_items) out << item.first;
    return out;
}

long long SettingsSection::toInt(const QString& key) const {
    const auto& v = value(key);
    // get_if gives null for another kind, so a double such as 5.0 is refused rather than
    // truncated.
    if (auto p = std::get_if<long long>(&v)) return *p;
    throw ValueError(kindMismatch(key, "an integer"));
}

double SettingsSection::toDouble(const QString& key) const {
    const auto& v = value(key);
    if (auto p = std::get_if<double>(&v)) return *p;
    // An integer 5 is read as 5.0. Nothing else is converted; a text holding a number still
    // throws.
    if (auto p = std::get_if<long long>(&v)) return static_cast<double>(*p);
    throw ValueError(kindMismatch(key, "a number"));
}

QString SettingsSection::toText(const QString& key) const {
    const auto& v = value(key);
    if (auto p = std::get_if<QString>(&v)) return *p;
    throw ValueError(kindMismatch(key, "a text"));
}

std::vector<long long> SettingsSection::toIntList(const QString& key) const {
    const auto& v = value(key);
    if (auto p = std::get_if<std::vector<long long>>(&v)) return *p;
    throw ValueError(kindMismatch(key, "a list of integers"));
}

QStringList SettingsSection::toTextList(const QString& key) const {
    const auto& v = value(key);
    if (auto p = std::get_if<QStringList>(&v)) return *p;
    throw ValueError(kindMismatch(key, "a list of texts"));
}

// A missing key throws here as well, because the lookup goes through value; false means that the
// key holds something else.
bool SettingsSection::isNoValue(const QString& key) const {
    return std::holds_alternative<NoValue>(value(key));
}

SettingsSection& SettingsRecord::section(const QString& name) {
    for (auto& s : m_sections)
        if (s.first == name) return s.second;
    // Appending may move the stored sections, so a reference obtained earlier from this method
    // must not be used after another section has been created.
    m_sections.emplace_back(name, SettingsSection());
    return m_sections.back().second;
}

// Chosen for a const record. It never adds a section, so a misspelt name shows up as an error
// rather than as an empty section.
const SettingsSection& SettingsRecord::section(const QString& name) const {
    for (const auto& s : m_sections)
        if (s.first == name) return s.second;
    throw ValueError(QStringLiteral("Settings section '%1' is missing").arg(name));
}

void SettingsRecord::setSection(const QString& name, SettingsSection section) {
    // "this->" is needed because the parameter hides the method of the same name. An existing
    // section is replaced whole but keeps its place; keys from before are not merged in.
    this->section(name) = std::move(section);
}

bool SettingsRecord::contains(const QString& name) const {
    for (const auto& s : m_sections)
        if (s.first == name) return true;
    return false;
}

QStringList SettingsRecord::sectionNames() const {
    QStringList out;
    for (const auto& s : m_sections) out << s.first;
    return out;
}

void TextSection::set(const QString& key, const QString& text) {
    for (auto& item : m_items) {
        // The first spelling of the key stays: setting "Area" and then "area" leaves one item
        // named "Area" with the second text.
        if (item.first.compare(key, Qt::CaseInsensitive) == 0) {
            item.second = text;
            return;
        }
    }
    m_items.emplace_back(key, text);
}

std::optional<QString> TextSection::value(const QString& key) const {
    for (const auto& item : m_items)
        if (item.first.compare(key, Qt::CaseInsensitive) == 0) return item.second;
    return std::nullopt;
}

TextSection& TextRecord::section(const QString& name) {
    for (auto& s : m_sections)
        if (s.first == name) return s.second;
    m_sections.emplace_back(name, TextSection());
    return m_sections.back().second;
}

// The pointer refers to the record's own storage, so it holds only until a section is added.
const TextSection* TextRecord::find(const QString& name) const {
    for (const auto& s : m_sections)
        if (s.first == name) return &s.second;
    return nullptr;
}

QStringList TextRecord::sectionNames() const {
    QStringList out;
    for (const auto& s : m_sections) out << s.first;
    return out;
}

TextRecord TextRecord::fromSettings(const SettingsRecord& record) {
    TextRecord out;
    for (const auto& [name, section] : record.items()) {
        // Created before its items are copied, so an empty section appears in the text record too.
        // The reference stays valid in the inner loop, which adds no sections.
        TextSection& target = out.section(name);
        // Keys that differ only in case become one item here, and the last value wins.
        for (const auto& [key, value] : section.items()) target.set(key, settingToText(value));
    }
    return out;
}

namespace {
QString conversionMessage(const QString& key, const QString& text, const char* kind) {
    return QStringLiteral("invalid %1 for '%2': '%3'").arg(QLatin1String(kind), key, text);
}
}  // namespace

long long restoreInt(const TextSection& section, const QString& key, long long fallback) {
    const auto stored = section.value(key);
    // Tests whether the key exists, not whether its text is empty: an empty stored text goes on to
    // the parser and does not select the fallback.
    if (!stored) return fallback;
    const auto v = text::parseInt(*stored);
    if (!v) throw ValueError(conversionMessage(key, *stored, "integer"));
    return *v;
}

double restoreDouble(const TextSection& section, const QString& key, double fallback) {
    const auto stored = section.value(key);
    if (!stored) return fallback;
    const auto v = text::parseDouble(*stored);
    // The message carries both key and stored text, so the bad entry can be found in the profile.
    if (!v) throw ValueError(conversionMessage(key, *stored, "number"));
    return *v;
}

// Any stored text is acceptable, even an empty one, so unlike its siblings this has no conversion
// that could fail.
QString restoreText(const TextSection& section, const QString& key, const QString& fallback) {
    return section.value(key).value_or(fallback);
}

std::vector<long long> restoreIntList(const TextSection& section, const QString& key,
                                      const std::vector<long long>& fallback) {
    const auto stored = section.value(key);
    if (!stored) return fallback;
    const auto v = text::parseIntList(*stored);
    // The list is taken whole or not at all; when parsing fails, neither a partial list nor the
    // fallback is returned.
    if (!v) throw ValueError(conversionMessage(key, *stored, "list of integers"));
    return *v;
}

}  // namespace sunvexa
