// The stability figures of a running Lifetime or Max Power Point measurement: one row per
// pixel label (forward and reverse apart), refreshed as passes or tracking points arrive.
// The presenter hands it the rows as text; the table only shows them.
#pragma once

#include <QStringList>
#include <QTableWidget>

namespace sunvexa {

class StabilityTable : public QTableWidget {
    Q_OBJECT
public:
    // `energy`: the tracking runs' energy yield columns.
    explicit StabilityTable(bool energy, QWidget* parent = nullptr);

    // The columns, in order.
    static QStringList headers(bool energy);
    // Replaces the rows; each holds one text per column (a shorter row leaves the rest
    // empty). A figure's tooltip says what it means.
    void setRows(const QList<QStringList>& rows);
};

}  // namespace sunvexa
