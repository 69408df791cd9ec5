/*
 * Splits a label's text into target and direction by its ending and joins them again with the same
 * suffix, so that text() undoes parse().
 */
#include "base/SweepLabel.h"

namespace sunvexa {

namespace {

const QString kReverse = QStringLiteral(" Reverse");

}  // namespace

SweepLabel SweepLabel::parse(const QString& text) {
    if (text.endsWith(kReverse)) return {text.left(text.size() - kReverse.size()), true};
    return {text, false};
}

QString SweepLabel::text() const { return reverse ? target + kReverse : target; }

std::optional<int> SweepLabel::pixelNumber() const {
    bool ok = false;
    const int number = target.toInt(&ok);
    if (!ok) return std::nullopt;
    return number;
}

}  // namespace sunvexa
