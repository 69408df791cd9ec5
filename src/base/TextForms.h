// The program's number and value texts, shared by the command channel, the profiles
// and the CSV writers. Locale-independent; doubles print as the shortest text that reads
// back to the same value, in the familiar repr style (123.0, 0.0001, 1e-05, 1e+16).
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace sunvexa::text {

QString formatDouble(double value);
QString formatInt(long long value);
QString formatBool(bool value);                               // "True" / "False"
QString formatIntList(const std::vector<long long>& values);  // "[1, 2, 3]", "[]"
QString formatTextList(const QStringList& values);            // "['smu1', 'smu2']"

// The characters that change the direction text is shown in (bidirectional marks,
// embeddings, overrides, isolates).
bool isDirectionControl(QChar c);
// The text with every control character but the tab, and every direction character,
// written as an escape ("\x1B", "\u202E"): printed, it can neither move a terminal's
// cursor or colours nor make what follows read backwards.
QString printable(const QString& text);

// Strict readers: the whole text (blanks around it allowed) must be the form.
std::optional<long long> parseInt(const QString& text);  // "12", "-3"; not "1.0", "True"
std::optional<double> parseDouble(const QString& text);  // "1.5", "1e-05", "inf", "12"
std::optional<bool> parseBool(
    const QString& text);  // "True"/"False" (any case), "1"/"0", "yes"/"no", "on"/"off"
std::optional<std::vector<long long>> parseIntList(const QString& text);  // "[1, 2, 3]"
std::optional<QStringList> parseTextList(const QString& text);            // "['a', 'b']"

}  // namespace sunvexa::text
