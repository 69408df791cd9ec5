/*
 * Shows text figures in a read-only grid that is refilled in place on every refresh, with columns
 * sized to their contents.
 */
#include "views/StabilityTable.h"

#include <QHeaderView>

namespace sunvexa {

StabilityTable::StabilityTable(QWidget* parent) : QTableWidget(parent) {
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setObjectName(QStringLiteral("stabilityTable"));
    setToolTip(
        QStringLiteral("Stability figures of each pixel (\"e\": extrapolated past the end of the run)"));
    setMaximumHeight(160);
}

void StabilityTable::showFigures(const QStringList& headers, const QList<QStringList>& rows) {
    // Columns are resized only when their number changes; surplus rows are dropped below.
    if (columnCount() != headers.size()) setColumnCount(headers.size());
    setHorizontalHeaderLabels(headers);
    setRowCount(rows.size());
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < headers.size(); ++c) {
            // value(c) gives an empty text past the end of a short row, where indexing would be
            // out of range.
            auto* item = new QTableWidgetItem(rows[r].value(c));
            if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item and deletes the one it replaces.
            setItem(r, c, item);
        }
}

}  // namespace sunvexa
