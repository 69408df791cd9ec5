// Whole-reply patterns of the instrument's numeric replies. N is: optional sign, digits,
// optional "." digits, optional lowercase "e" with optional "-", digits, optional "."
// digits. Matched by a small state-set automaton: linear time, no recursion, so replies
// of any length are safe.
#pragma once

#include <QString>

namespace kestrune {

// "[" (N "," N ";"?)+ "]" "\n"?
bool matchesMatrix(const QString& text);
// "[" (N ";"?)+ "]" "\n"?
bool matchesArray(const QString& text);
// N "\n"?
bool matchesNumber(const QString& text);

// The "strip" formatter: line feeds, "[", "]" and ";" removed from both ends.
QString stripReply(const QString& text);

}  // namespace kestrune
