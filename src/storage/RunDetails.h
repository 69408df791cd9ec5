// The conditions a run is measured under, as a stability report states them beside its
// figures: the light source and its calibration, the illumination, the temperature, the
// atmosphere, the bias during ageing, the protocol (such as ISOS-L-1), and the scan rate
// and direction of the sweeps. Entered once per tab in the "Run Details" dialog, kept in
// the tab's profile as the optional section "RUN DETAILS" (text values, any of them may
// be empty), and written to the run record and the stability summary.
//
// A record whose details are all empty carries no such section, so the profiles and
// files of a run without details are as they always were; a profile without the section
// loads with empty details.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <vector>

#include "base/SettingsRecord.h"

namespace sunvexa {

inline const QString RUN_DETAILS_SECTION = QStringLiteral("RUN DETAILS");

// One condition: its key in the profile and the run record, how it is shown and headed
// ("Light Source"), and an example of what is meant.
struct RunDetailField {
    const char* key;
    const char* label;
    const char* example;
};

class RunDetails {
public:
    // The conditions in the order the dialog, the profile and the files list them.
    static const std::vector<RunDetailField>& fields();
    // Protocol codes offered by the dialog (ISOS dark, light, outdoor, thermal and
    // light-cycling procedures); any other text is accepted too.
    static QStringList protocolCodes();

    // The details a record carries (empty when it has no such section).
    static RunDetails of(const SettingsRecord& record);
    // The details of a profile as read back: its section when present (keys of other
    // names are ignored), otherwise empty details.
    static RunDetails restored(const TextRecord& stored);

    QString value(const QString& key) const;
    // Sets a condition (trimmed; a line break becomes a space, the profile keeps one
    // line per condition). An unknown key is ignored.
    void set(const QString& key, const QString& text);
    bool empty() const;
    bool operator==(const RunDetails& o) const { return m_values == o.m_values; }

    // Puts the details into the record as its "RUN DETAILS" section; details that are
    // all empty add nothing.
    void addTo(SettingsRecord& record) const;
    // The run record's "conditions": every key with its text.
    QJsonObject toJson() const;
    // The labels and the texts, in field order, for the summary's columns.
    static QStringList labels();
    QStringList values() const { return m_values; }

private:
    static int indexOf(const QString& key);
    QStringList m_values{emptyValues()};
    static QStringList emptyValues();
};

}  // namespace sunvexa
