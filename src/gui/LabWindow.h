// The "Lab" window: the lab's stations at a glance, read-only from the lab's broker. One
// row per station (the fleet model's columns, sorted by attention, the state in colour);
// a click on a row shows that station's live curves below the table.
#pragma once

#include <QWidget>
#include <memory>

#include "fleet/FleetModel.h"
#include "fleet/LabSettings.h"

class QCustomPlot;
class QLabel;
class QTableWidget;
class QTimer;

namespace sunvexa::fleet {
class MqttSubscriber;
}

namespace sunvexa {

class LabWindow : public QWidget {
    Q_OBJECT
public:
    explicit LabWindow(const fleet::LabSettings& settings, QWidget* parent = nullptr);
    ~LabWindow() override;

    QTableWidget* table() const { return m_table; }
    QCustomPlot* plot() const { return m_plot; }
    QLabel* connectionLine() const { return m_connection; }
    QString shownStation() const { return m_shown; }
    // Whether the broker has taken the window's subscription.
    bool listening() const;

public slots:
    // The table again from the model (coalesced: at most a few times a second).
    void refresh();
    // That station's live curves in the plot.
    void showStation(const QString& station);

private slots:
    void heard();
    void noticed(const QString& text, bool problem);

private:
    void fillRow(int row, const fleet::StationRow& station, const QDateTime& now);

    fleet::FleetModel m_model;
    std::unique_ptr<fleet::MqttSubscriber> m_subscriber;
    QTableWidget* m_table = nullptr;
    QCustomPlot* m_plot = nullptr;
    QLabel* m_connection = nullptr;
    QTimer* m_refresh = nullptr;  // coalesces what is heard
    QTimer* m_clock = nullptr;    // the "last heard" column, every second
    QString m_shown;
};

}  // namespace sunvexa
