// The label of a sweep: what it measures (a pixel number "3", or a measurement target
// such as "Pixel 3" or "smu1") and its direction. The run records carry it as data; files,
// curve names and messages write its text ("3", "3 Reverse", "smu1 Reverse"), which is
// made and read here and nowhere else.
#pragma once

#include <QString>
#include <optional>

namespace sunvexa {

struct SweepLabel {
    QString target;        // "3", "Pixel 3", "smu1"
    bool reverse = false;  // the sweep back

    // "<target>" or "<target> Reverse".
    static SweepLabel parse(const QString& text);
    static SweepLabel forward(const QString& target) { return {target, false}; }
    static SweepLabel back(const QString& target) { return {target, true}; }
    static SweepLabel pixel(long long number, bool reverse = false) {
        return {QString::number(number), reverse};
    }

    QString text() const;
    // The target as a pixel number ("3"); none for any other target.
    std::optional<int> pixelNumber() const;
};

}  // namespace sunvexa
