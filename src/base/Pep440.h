// Version numbers by the rules of PEP 440: parsing (with the alternative spellings the
// standard allows), the normalised text form, and ordering.
//
// Numbers are kept as digit strings without leading zeros, so arbitrarily long numbers
// compare correctly and nothing overflows.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace sunvexa {

class Pep440Version {
public:
    // Reads a version text: optional white space and "v" in front, epoch "N!", release
    // "N(.N)*", pre-release (a, alpha, b, beta, c, rc, pre, preview), post-release
    // (post, rev, r, or "-N"), development release (dev), local label "+...". Letters
    // in any case, "-", "_" and "." as separators where the standard allows them.
    // Returns std::nullopt when the text is no version.
    static std::optional<Pep440Version> parse(const QString& text);

    // The normalised form: "1!2.0rc1.post3.dev4+ubuntu.1".
    QString toString() const;

    // Ordering of PEP 440: negative, zero or positive. Trailing zero release parts do
    // not count ("1.0" equals "1.0.0"); a development release comes before the
    // pre-releases of its release; local labels order after the plain version.
    static int compare(const Pep440Version& a, const Pep440Version& b);

    friend bool operator<(const Pep440Version& a, const Pep440Version& b) { return compare(a, b) < 0; }
    friend bool operator>(const Pep440Version& a, const Pep440Version& b) { return compare(a, b) > 0; }
    friend bool operator<=(const Pep440Version& a, const Pep440Version& b) { return compare(a, b) <= 0; }
    friend bool operator>=(const Pep440Version& a, const Pep440Version& b) { return compare(a, b) >= 0; }
    friend bool operator==(const Pep440Version& a, const Pep440Version& b) { return compare(a, b) == 0; }
    friend bool operator!=(const Pep440Version& a, const Pep440Version& b) { return compare(a, b) != 0; }

private:
    Pep440Version() = default;

    QString m_epoch = QStringLiteral("0");
    QStringList m_release;
    QString m_preLabel;  // "a", "b", "rc" or empty
    QString m_preNumber;
    QString m_post;  // number, empty when no post-release
    QString m_dev;   // number, empty when no development release
    QStringList m_local;
};

}  // namespace sunvexa
