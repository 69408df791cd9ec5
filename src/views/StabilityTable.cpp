#include "views/StabilityTable.h"

#include <QHeaderView>

namespace sunvexa {

namespace {

// Each column's tooltip, with the headers' order.
const char* const kTips[] = {
    "The pixel and the direction of its sweep",
    "The initial efficiency",
    "The end of the fast initial loss and how much of E0 it took",
    "The stabilised efficiency: the trend after burn-in, back at the start",
    "The time to 95 % of E0 (or of the maximum of a trace that first rises)",
    "The time to 80 % of E0 (or of the maximum); \"e\": extrapolated past the end of the run",
    "The time to 80 % of Es; \"e\": extrapolated past the end of the run",
    "The efficiency at 1000 h; \"e\": extrapolated",
    "The energy the pixel gave per area",
};

}  // namespace

QStringList StabilityTable::headers(bool energy) {
    QStringList h{QStringLiteral("Pixel"),    QStringLiteral("E0 (%)"),    QStringLiteral("Burn-in"),
                  QStringLiteral("Es (%)"),   QStringLiteral("T95 (h)"),   QStringLiteral("T80 (h)"),
                  QStringLiteral("TS80 (h)"), QStringLiteral("1000 h (%)")};
    if (energy) h << QStringLiteral("Yield (Wh/m²)");
    return h;
}

StabilityTable::StabilityTable(bool energy, QWidget* parent) : QTableWidget(parent) {
    const QStringList names = headers(energy);
    setColumnCount(names.size());
    setHorizontalHeaderLabels(names);
    for (int c = 0; c < names.size(); ++c) horizontalHeaderItem(c)->setToolTip(QString::fromUtf8(kTips[c]));
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setObjectName(QStringLiteral("stabilityTable"));
    setMaximumHeight(160);
}

void StabilityTable::setRows(const QList<QStringList>& rows) {
    setRowCount(rows.size());
    for (int r = 0; r < rows.size(); ++r)
        for (int c = 0; c < columnCount(); ++c) {
            auto* item = new QTableWidgetItem(rows[r].value(c));
            if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            setItem(r, c, item);
        }
}

}  // namespace sunvexa
