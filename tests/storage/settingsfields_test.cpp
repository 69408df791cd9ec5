// Every row of the settings field tables, held against the profile restore and the run
// check: a stored value beyond a box's limits is clamped by the restore and refused by
// the check, a value that is not finite is refused by both, a code outside the items is
// carried as the panels carry it and refused, and whatever the restore gives passes.
#include "storage/SettingsFields.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>

#include "base/Errors.h"
#include "storage/ProfileRestore.h"
#include "storage/SettingsCheck.h"
#include "support/settings_support.h"

using namespace sunvexa;
using testsupport::runRefusal;
namespace PR = sunvexa::ProfileRestore;
namespace SF = sunvexa::SettingsFields;

namespace {

// The tab whose record holds a table's section, with that tab's restore.
struct Tab {
    SettingsRecord (*defaults)();
    void (*restore)(SettingsRecord&, const TextRecord&);
};

Tab tabOf(const SF::Table& table) {
    const QString section = QString::fromLatin1(table.section);
    // The tables in SF::ALL are copies; a table is known by its rows.
    if (table.rows == SF::MPPT.rows || table.rows == SF::MPPT_SYSTEM.rows ||
        table.rows == SF::MPPT_DEVICE.rows)
        return {PR::defaultMaxPowerPointRecord, PR::restoreMaxPowerPoint};
    if (section == QLatin1String("LIFETIME")) return {PR::defaultLifetimeRecord, PR::restoreLifetime};
    if (section == QLatin1String("STABILISED"))
        return {PR::defaultStabilisedRecord, PR::restoreStabilisedRecord};
    return {PR::defaultCharacterisationRecord, PR::restoreCharacterisation};
}

struct Row {
    const SF::Table* table;
    const SF::Field* field;
};

std::vector<Row> rowsWhere(bool (*wanted)(const SF::Field&)) {
    std::vector<Row> rows;
    for (const SF::Table& table : SF::ALL)
        for (const SF::Field& field : table)
            if (wanted(field)) rows.push_back({&table, &field});
    return rows;
}

class FieldTables : public ::testing::Test {
protected:
    QTemporaryDir dir;

    // The tab's record as built, saving into the temporary folder.
    SettingsRecord built(const Tab& tab) const {
        SettingsRecord record = tab.defaults();
        record.section("SAVE").set("directory", dir.path());
        return record;
    }

    // The record with the row's key set to `value`, run through the check. A row that is
    // another's lower limit (min_v of max_v) raises that one with it.
    QString checked(const Row& row, SettingValue value) const {
        SettingsRecord record = built(tabOf(*row.table));
        SettingsSection& section = record.section(row.table->section);
        section.set(SF::keyOf(*row.field), value);
        for (const SF::Field& other : *row.table)
            if (other.atLeast && SF::keyOf(*row.field) == QLatin1String(other.atLeast) &&
                std::holds_alternative<double>(value) &&
                section.toDouble(SF::keyOf(other)) < std::get<double>(value))
                section.set(SF::keyOf(other), value);
        return runRefusal(record);
    }

    // The record restored from the built one's profile with the row's key stored as
    // `text`; throws what the restore throws.
    SettingsRecord restored(const Row& row, const QString& text) const {
        const Tab tab = tabOf(*row.table);
        TextRecord stored = TextRecord::fromSettings(built(tab));
        stored.section(row.table->section).set(SF::keyOf(*row.field), text);
        SettingsRecord record = built(tab);
        tab.restore(record, stored);
        return record;
    }
};

std::string where(const Row& row) { return std::string(row.table->section) + "/" + row.field->key; }

}  // namespace

TEST_F(FieldTables, NumberRowsClampOnRestoreAndAreRefusedBeyondTheirLimits) {
    for (const Row& row : rowsWhere(SF::isNumber)) {
        SCOPED_TRACE(where(row));
        const SF::Field& f = *row.field;
        const QString key = SF::keyOf(f);
        const QString name = QString::fromLatin1(f.name);
        const bool integer = f.kind == SF::Kind::Integer;
        const auto value = [&](double v) -> SettingValue {
            if (integer) return static_cast<long long>(v);
            return v;
        };

        // The limits themselves pass (max_v's lower limit is min_v's value).
        const double lowest =
            f.atLeast ? built(tabOf(*row.table)).section(row.table->section).toDouble(f.atLeast) : f.minimum;
        EXPECT_EQ(checked(row, value(f.maximum)), QString());
        EXPECT_EQ(checked(row, value(lowest)), QString());

        // Beyond them: refused by the check, clamped by the restore to what passes.
        const QString above = checked(row, value(f.maximum + 1));
        EXPECT_TRUE(above.startsWith(name) && above.contains("must lie between")) << above.toStdString();
        const QString below = checked(row, value(f.minimum - 1));
        EXPECT_TRUE(below.startsWith(name) || (f.zeroRefusal && below == QLatin1String(f.zeroRefusal)))
            << below.toStdString();

        const SettingsRecord high = restored(row, QString::number(f.maximum + 1));
        const SettingsRecord low = restored(row, QString::number(f.minimum - 1));
        EXPECT_DOUBLE_EQ(high.section(row.table->section).toDouble(key), f.maximum);
        EXPECT_DOUBLE_EQ(low.section(row.table->section).toDouble(key), lowest);
        EXPECT_EQ(runRefusal(high), QString());
        EXPECT_EQ(runRefusal(low), QString());

        // A value between the limits is kept at the box's decimals.
        const double inside = (f.maximum + lowest) / 2 + 0.123456;
        const double expected = QString::number(inside, 'f', f.decimals).toDouble();
        if (integer)
            EXPECT_THROW(restored(row, QString::number(inside, 'f', 6)), ValueError);
        else
            EXPECT_DOUBLE_EQ(
                restored(row, QString::number(inside, 'f', 6)).section(row.table->section).toDouble(key),
                expected);

        // Not finite: refused by both.
        if (!integer) {
            for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL})
                EXPECT_EQ(checked(row, bad), name + " is not a finite number.");
            for (const char* text : {"nan", "inf", "-inf", "1e400"})
                EXPECT_THROW(restored(row, QString::fromLatin1(text)), ValueError) << text;
        }
        EXPECT_THROW(restored(row, QStringLiteral("x")), ValueError);
    }
}

TEST_F(FieldTables, CodeRowsCarryWhatThePanelsCarryAndTheCheckRefusesTheRest) {
    for (const Row& row : rowsWhere(SF::isCode)) {
        SCOPED_TRACE(where(row));
        const SF::Field& f = *row.field;
        const QString key = SF::keyOf(f);
        const QString refusedText =
            QStringLiteral("%1 code %2 is not one of 0 to %3.").arg(QString::fromLatin1(f.name));

        for (long long code = 0; code < f.items; ++code) {
            EXPECT_EQ(checked(row, code), QString()) << code;
            EXPECT_EQ(restored(row, QString::number(code)).section(row.table->section).toInt(key), code);
        }
        EXPECT_EQ(checked(row, (long long)f.items), refusedText.arg(f.items).arg(f.items - 1));
        EXPECT_EQ(checked(row, -1LL), refusedText.arg(-1).arg(f.items - 1));

        // A combo box given a code outside its items has no current item (-1), which the
        // check refuses; a radio pair takes any non-zero code as its first choice.
        const long long outside =
            restored(row, QString::number(f.items + 3)).section(row.table->section).toInt(key);
        if (f.kind == SF::Kind::Combo)
            EXPECT_EQ(outside, -1);
        else
            EXPECT_EQ(outside, 1);
        EXPECT_THROW(restored(row, QStringLiteral("1.0")), ValueError);
    }
}

TEST_F(FieldTables, MissingKeysTakeTheFallbackAndTheBuiltValuesPass) {
    for (const SF::Table& table : SF::ALL) {
        const Tab tab = tabOf(table);
        for (const SF::Field& f : table) {
            if (!SF::isNumber(f) && !SF::isCode(f)) continue;
            SCOPED_TRACE(std::string(table.section) + "/" + f.key);
            // The built value is the row's initial value.
            EXPECT_DOUBLE_EQ(built(tab).section(table.section).toDouble(SF::keyOf(f)), f.initial);

            TextRecord stored = TextRecord::fromSettings(built(tab));
            TextSection without;
            for (const auto& [key, text] : stored.section(table.section).items())
                if (key != SF::keyOf(f)) without.set(key, text);
            stored.section(table.section) = without;
            SettingsRecord record = built(tab);
            tab.restore(record, stored);
            const double fallback = f.kind == SF::Kind::Number || f.kind == SF::Kind::Volt
                                        ? SF::boxValue(f, f.fallback)  // e.g. perturb_v: 0.05 shown as 0.4
                                        : f.fallback;
            EXPECT_DOUBLE_EQ(record.section(table.section).toDouble(SF::keyOf(f)), fallback);
            EXPECT_EQ(runRefusal(record), QString());
        }
    }
}
