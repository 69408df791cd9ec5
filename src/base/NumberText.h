// Texts for people, free of widgets so the window and the command line share them:
// SI-prefixed number texts, and rich-text units and messages turned into plain text.
#pragma once

#include <QString>

namespace sunvexa {

// The SI prefix that brings |value| into [1, 1000): exponent is a multiple of 3 from -24
// to 24; zero and non-finite values get exponent 0 and no prefix. Micro is U+03BC.
struct SiPrefix {
    int exponent = 0;       // value / 10^exponent is shown
    QString symbol;         // "m", "μ", "k", ... or empty
    double factor() const;  // 10^exponent
};
SiPrefix siPrefix(double value);

// "12.35 mV": the value scaled by its SI prefix at `precision` significant digits
// (trailing zeros dropped), one blank, the prefix and the unit. The prefix is chosen after
// rounding, so 0.99996 V at 4 digits gives "1 V". Zero gives "0 V"; non-finite values
// give "nan V", "inf V" or "-inf V". The unit is copied as given (rich text stays).
QString siFormat(double value, int precision, const QString& unit = QString());

// Rich text to plain text for axis labels: <sup>..</sup> and <sub>..</sub> become Unicode
// super- and subscript characters where such characters exist, other tags are dropped and
// the common entities decoded (as by withoutTags).
QString richToPlainText(const QString& rich);

// Every tag dropped and the common entities (&lt; &gt; &quot; &nbsp; &amp;) decoded: the
// last step of every rich-to-plain conversion.
QString withoutTags(const QString& rich);

// Rich text whose blanks between a number and what follows it (a unit: "0.1234 V.s<sup>-1</sup>",
// "12.3 %") are non-breaking, so a wrapped line never parts a value from its unit. Tags are
// left as they are.
QString keepUnitsWithNumbers(const QString& rich);

}  // namespace sunvexa
