// The settings record: one tab's measurement settings, section name to key to value,
// both levels in insertion order (the order profiles list them). Built by a view, stored
// as a profile, read once by an engine.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace sunvexa {

// The absent-valued MPPT pixel (no pixel box checked).
struct NoValue {
    bool operator==(const NoValue&) const { return true; }
};

// Integer codes and integers are both long long; lists hold integers or texts.
using SettingValue = std::variant<NoValue, long long, double, QString, std::vector<long long>, QStringList>;

// Text form of a value as a profile stores it ("-1.0", "5", "[1, 2]", "['smu1']", "None").
QString settingToText(const SettingValue& value);

class SettingsSection {
public:
    void set(const QString& key, SettingValue value);  // replaces in place or appends
    bool contains(const QString& key) const;
    const SettingValue& value(const QString& key) const;  // throws ValueError when missing
    QStringList keys() const;
    const std::vector<std::pair<QString, SettingValue>>& items() const { return m_items; }
    bool operator==(const SettingsSection& o) const { return m_items == o.m_items; }

    // Typed readers for the engines; a missing key or a value of another kind throws
    // ValueError naming the key. toDouble accepts integers too.
    long long toInt(const QString& key) const;
    double toDouble(const QString& key) const;
    QString toText(const QString& key) const;
    std::vector<long long> toIntList(const QString& key) const;
    QStringList toTextList(const QString& key) const;
    bool isNoValue(const QString& key) const;

private:
    std::vector<std::pair<QString, SettingValue>> m_items;
};

class SettingsRecord {
public:
    SettingsSection& section(const QString& name);              // creates (appends) when missing
    const SettingsSection& section(const QString& name) const;  // throws ValueError when missing
    void setSection(const QString& name, SettingsSection section);
    bool contains(const QString& name) const;
    QStringList sectionNames() const;
    const std::vector<std::pair<QString, SettingsSection>>& items() const { return m_sections; }
    bool operator==(const SettingsRecord& o) const { return m_sections == o.m_sections; }

private:
    std::vector<std::pair<QString, SettingsSection>> m_sections;
};

// A section as read back from a profile: key to stored text, in file order. Keys are
// matched case-insensitively, as the profile reader folds them.
class TextSection {
public:
    void set(const QString& key, const QString& text);
    std::optional<QString> value(const QString& key) const;
    const std::vector<std::pair<QString, QString>>& items() const { return m_items; }

private:
    std::vector<std::pair<QString, QString>> m_items;
};

class TextRecord {
public:
    TextSection& section(const QString& name);           // exact, case-sensitive names; creates
    const TextSection* find(const QString& name) const;  // null when missing
    bool contains(const QString& name) const { return find(name) != nullptr; }
    QStringList sectionNames() const;
    const std::vector<std::pair<QString, TextSection>>& items() const { return m_sections; }

    // The text form of a whole record, as a profile stores it.
    static TextRecord fromSettings(const SettingsRecord& record);

private:
    std::vector<std::pair<QString, TextSection>> m_sections;
};

// Restore conversions used by the panels' setSettings: the stored text or the fallback
// when the key is missing; a text that does not parse as the key's kind throws
// ValueError (integers are strict: "1.0" and "True" fail).
long long restoreInt(const TextSection& section, const QString& key, long long fallback);
double restoreDouble(const TextSection& section, const QString& key, double fallback);
QString restoreText(const TextSection& section, const QString& key, const QString& fallback);
std::vector<long long> restoreIntList(const TextSection& section, const QString& key,
                                      const std::vector<long long>& fallback);

}  // namespace sunvexa
