/*
 * Shows the stations heard on the broker in a table and the live points of one chosen station in a
 * plot. Messages enter the model on the subscriber's thread, and a queued call to heard() starts a
 * short timer whose timeout runs refresh() on the interface thread. A second timer calls refresh()
 * every second, so the table also moves on without messages. refresh() refills the rows and
 * redraws the station named in m_shown, which a click in the table sets.
 */
#include "gui/LabWindow.h"

#include <qcustomplot.h>

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "fleet/MqttSubscriber.h"
#include "ui/PlotHelpers.h"

namespace sunvexa {

namespace {

// The order of the tests decides: a vanished station is red whatever its last state says. A
// running one is green, or orange once it has alarms, the same orange as "stopping"; an unknown
// state falls through to grey.
QColor stateColour(const fleet::StationRow& row) {
    if (row.vanished) return QColor(0xAC, 0x1B, 0x2C);  // gone without a goodbye
    if (row.state == QLatin1String("running"))
        return row.alarms ? QColor(0xC8, 0x64, 0x00) : QColor(0x00, 0x96, 0x39);
    if (row.state == QLatin1String("stopping")) return QColor(0xC8, 0x64, 0x00);
    if (row.state == QLatin1String("idle")) return QColor(0x39, 0x49, 0x9C);
    return QColor(0x70, 0x70, 0x70);
}

}  // namespace

LabWindow::LabWindow(const fleet::LabSettings& settings, QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Lab"));
    setObjectName(QStringLiteral("labWindow"));
    auto* layout = new QVBoxLayout(this);
    m_connection = new QLabel(QStringLiteral("Connecting to %1…").arg(settings.describe()), this);
    m_table = new QTableWidget(0, fleet::FleetModel::headers().size(), this);
    m_table->setHorizontalHeaderLabels(fleet::FleetModel::headers());
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_plot = new QCustomPlot(this);
    m_plot->setMinimumHeight(220);
    m_plot->yAxis->setLabel(QStringLiteral("J (A/cm²)"));
    m_plot->legend->setVisible(true);
    layout->addWidget(m_connection);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_plot, 1);
    resize(960, 640);

    m_refresh = new QTimer(this);
    // Single shot with 200 ms, so a burst of messages costs one refresh and not one each.
    m_refresh->setSingleShot(true);
    m_refresh->setInterval(200);
    connect(m_refresh, &QTimer::timeout, this, &LabWindow::refresh);
    // Cells are made with the current time, so they have to be filled again even when no message
    // comes.
    m_clock = new QTimer(this);
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &LabWindow::refresh);
    m_clock->start();
    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) {
        // The text of column 0 serves as the station's name, here and as the key kept in m_shown.
        if (QTableWidgetItem* item = m_table->item(row, 0)) showStation(item->text());
    });

    // Messages come on the subscriber's thread: the model takes them there, the window is
    // told through its event queue.
    m_subscriber = std::make_unique<fleet::MqttSubscriber>(
        settings, QStringList{QStringLiteral("sunvexa/v1/#")},
        [this](const QString& topic, const QByteArray& payload) {
            // Runs on the subscriber's thread while refresh() reads the model on the interface
            // thread. No lock is taken here, so this relies on the model's own.
            m_model.take(topic, payload);
            // The method is looked up by its name at run time: renaming heard() or noticed()
            // without these strings still compiles, but the call no longer arrives.
            QMetaObject::invokeMethod(this, "heard", Qt::QueuedConnection);
        },
        [this](const QString& text, bool problem) {
            QMetaObject::invokeMethod(this, "noticed", Qt::QueuedConnection, Q_ARG(QString, text),
                                      Q_ARG(bool, problem));
        });
    // Comes last because callbacks can arrive from here on, and the widgets and timers they lead
    // to must exist. Without an argument the connection is made on the client's thread, so the
    // window opens without waiting.
    m_subscriber->start();
}

// Stopping in the destructor's body ends the network thread while the model and the widgets still
// exist. Calls already queued for the window are discarded by Qt along with it.
LabWindow::~LabWindow() { m_subscriber->stop(); }  // no message arrives once the window goes

bool LabWindow::listening() const { return m_subscriber->subscribed(); }

void LabWindow::heard() {
    // A running timer is not restarted, or a steady stream would keep postponing the refresh.
    // Messages at 0, 50 and 190 ms lead to one refresh at about 200 ms.
    if (!m_refresh->isActive()) m_refresh->start();
}

void LabWindow::noticed(const QString& text, bool problem) {
    m_connection->setText(text);
    m_connection->setStyleSheet(problem ? QStringLiteral("color: #AC1B2C") : QString());
}

void LabWindow::refresh() {
    const std::vector<fleet::StationRow> rows = m_model.rows();
    const QDateTime now = QDateTime::currentDateTime();
    // Shrinking the count deletes surplus rows with their items; added rows start without items,
    // which fillRow creates.
    m_table->setRowCount(int(rows.size()));
    int selected = -1;
    for (int i = 0; i < int(rows.size()); ++i) {
        fillRow(i, rows[std::size_t(i)], now);
        // The selection is found again by name, since a station's row number can change between
        // refreshes.
        if (rows[std::size_t(i)].station == m_shown) selected = i;
    }
    // Selecting by code does not emit cellClicked, so this does not call showStation a second
    // time.
    if (selected >= 0) m_table->selectRow(selected);
    if (!m_shown.isEmpty()) showStation(m_shown);
}

void LabWindow::fillRow(int row, const fleet::StationRow& station, const QDateTime& now) {
    const QStringList cells = fleet::FleetModel::cells(station, now);
    for (int c = 0; c < cells.size(); ++c) {
        // Existing items are reused, which spares creating them anew every second; setItem hands a
        // new one over to the table.
        QTableWidgetItem* item = m_table->item(row, c);
        if (!item) {
            item = new QTableWidgetItem;
            m_table->setItem(row, c, item);
        }
        item->setText(cells[c]);
        // Column 1 takes the state's colour; an empty brush gives the others the default text
        // colour.
        item->setForeground(c == 1 ? QBrush(stateColour(station)) : QBrush());
    }
}

// Called by a click and by each refresh, so it rebuilds the plot from the model's present points.
// A station without points leaves an empty plot.
void LabWindow::showStation(const QString& station) {
    m_shown = station;
    const auto points = m_model.points(station);
    m_plot->clearGraphs();
    int index = 0;
    bool timed = false;
    for (const auto& [label, series] : points) {
        QCPGraph* graph = m_plot->addGraph();
        graph->setName(label);
        graph->setPen(QPen(indexedColour(index++, std::max<int>(int(points.size()), 1)), 1.5));
        QVector<double> x, y;
        for (const fleet::LivePointRow& p : series) {
            x << p.x;
            y << p.y;
        }
        // One label beginning with "Pixel" or "smu" is enough to make the shared x axis a time
        // axis; otherwise it is labelled as voltage.
        timed = timed || label.startsWith(QLatin1String("Pixel")) || label.startsWith(QLatin1String("smu"));
        graph->setData(x, y, true);
    }
    m_plot->xAxis->setLabel(timed ? QStringLiteral("Time (s)") : QStringLiteral("V (V)"));
    m_plot->plotLayout()->setAutoMargins(QCP::msAll);
    // Has to follow the loop, as the ranges come from the data of the graphs just added.
    m_plot->rescaleAxes();
    // A queued replot waits for the event loop, so several requests in one pass are drawn once.
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace sunvexa
