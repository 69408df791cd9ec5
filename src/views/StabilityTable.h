// The stability figures of a running Lifetime or Max Power Point measurement: one row per
// pixel label (forward and reverse apart), refreshed as passes or tracking points arrive.
// The presenter hands it the headers and rows as text; the table only shows them.
#pragma once

#include <QStringList>
#include <QTableWidget>

namespace sunvexa {

class StabilityTable : public QTableWidget {
    Q_OBJECT
public:
    explicit StabilityTable(QWidget* parent = nullptr);

    // Replaces the table; each row holds one text per header (a shorter row leaves the
    // rest empty).
    void showFigures(const QStringList& headers, const QList<QStringList>& rows);
};

}  // namespace sunvexa
