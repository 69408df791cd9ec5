// The profile file form: sections of "key = value" lines.
#pragma once

#include <QByteArray>

#include "base/SettingsRecord.h"

namespace sunvexa::ini {

// For each section in order: "[NAME]", then "key = value" per key (key in lower case,
// value literal, "key = " for an empty value), then an empty line; CR LF line ends, UTF-8.
// A line break inside a value is written as a continuation line (a tab after the break),
// so a value can never start a line of its own.
QByteArray write(const TextRecord& record);

// Parses a profile. Section names are exact, keys are folded to lower case, blanks around
// values are dropped, lines starting with "#" or ";" are comments, "=" or ":" separate a
// key from its value, and more-indented lines continue the value above. A leading UTF-8
// byte-order mark is skipped. Throws ValueError (naming the line) for text that is not
// valid UTF-8, a key before the first section header, a section or key given twice, and
// a line that is neither a header, a key with a value, a comment nor a continuation.
TextRecord read(const QByteArray& bytes);

}  // namespace sunvexa::ini
