/*
 * Keeps one text for each entry of a fixed table of run conditions and moves these texts between
 * settings records, profiles and JSON. The table in fields() gives the keys, labels and order, and
 * m_values holds the texts at the same indexes, so both must keep the same length and order. Texts
 * read from a record or a profile go in through set(), which finds their slot with indexOf() and
 * turns them into a single line.
 */
#include "storage/RunDetails.h"

namespace sunvexa {

const std::vector<RunDetailField>& RunDetails::fields() {
    static const std::vector<RunDetailField> table{
        {"light_source", "Light Source", "LED solar simulator, class AAA"},
        {"calibration", "Light Calibration", "KG5-filtered Si reference cell, 2026-12-01"},
        {"illumination", "Illumination", "100 mW/cm^2, AM1.5G"},
        {"temperature", "Temperature", "25 °C, Peltier-controlled stage"},
        {"atmosphere", "Atmosphere", "N2, < 1 ppm O2"},
        {"bias", "Bias During Ageing", "maximum power point tracking"},
        {"protocol", "Protocol", "ISOS-L-1"},
        {"scan_rate", "Scan Rate", "100 mV/s"},
        {"scan_direction", "Scan Direction", "reverse, then forward"},
    };
    return table;
}

QStringList RunDetails::protocolCodes() {
    return {QStringLiteral("ISOS-D-1"),  QStringLiteral("ISOS-D-2"),  QStringLiteral("ISOS-D-3"),
            QStringLiteral("ISOS-L-1"),  QStringLiteral("ISOS-L-2"),  QStringLiteral("ISOS-L-3"),
            QStringLiteral("ISOS-O-1"),  QStringLiteral("ISOS-O-2"),  QStringLiteral("ISOS-O-3"),
            QStringLiteral("ISOS-T-1"),  QStringLiteral("ISOS-T-2"),  QStringLiteral("ISOS-T-3"),
            QStringLiteral("ISOS-LC-1"), QStringLiteral("ISOS-LC-2"), QStringLiteral("ISOS-LC-3")};
}

// One empty text per entry of fields(). m_values starts from this list, which is why an index from
// indexOf() can be used on it without a range check.
QStringList RunDetails::emptyValues() {
    QStringList values;
    for (std::size_t i = 0; i < fields().size(); ++i) values << QString();
    return values;
}

int RunDetails::indexOf(const QString& key) {
    // Case is ignored, so "Scan_Rate" finds "scan_rate" and gives 7.
    for (std::size_t i = 0; i < fields().size(); ++i)
        if (key.compare(QLatin1String(fields()[i].key), Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

RunDetails RunDetails::of(const SettingsRecord& record) {
    RunDetails details;
    if (!record.contains(RUN_DETAILS_SECTION)) return details;
    for (const auto& [key, value] : record.section(RUN_DETAILS_SECTION).items())
        details.set(key, settingToText(value));
    return details;
}

RunDetails RunDetails::restored(const TextRecord& stored) {
    RunDetails details;
    if (const TextSection* section = stored.find(RUN_DETAILS_SECTION))
        for (const auto& [key, text] : section->items()) details.set(key, text);
    return details;
}

QString RunDetails::value(const QString& key) const {
    const int i = indexOf(key);
    return i < 0 ? QString() : m_values.at(i);
}

void RunDetails::set(const QString& key, const QString& text) {
    const int i = indexOf(key);
    if (i < 0) return;
    QString line = text;
    // Each break character becomes its own space, so "a\r\nb" keeps two spaces between the
    // letters. Trimming comes last, to drop the spaces made from breaks at either end.
    line.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_values[i] = line.trimmed();
}

bool RunDetails::empty() const {
    for (const QString& v : m_values)
        if (!v.isEmpty()) return false;
    return true;
}

void RunDetails::addTo(SettingsRecord& record) const {
    if (empty()) return;
    SettingsSection section;
    // One filled condition is enough to write them all, so the section has every key, with empty
    // text where nothing was entered.
    for (std::size_t i = 0; i < fields().size(); ++i)
        section.set(QString::fromLatin1(fields()[i].key), m_values.at(int(i)));
    record.setSection(RUN_DETAILS_SECTION, section);
}

QJsonObject RunDetails::toJson() const {
    QJsonObject object;
    for (std::size_t i = 0; i < fields().size(); ++i)
        object.insert(QString::fromLatin1(fields()[i].key), m_values.at(int(i)));
    return object;
}

QStringList RunDetails::labels() {
    QStringList labels;
    for (const RunDetailField& f : fields()) labels << QString::fromUtf8(f.label);
    return labels;
}

}  // namespace sunvexa
