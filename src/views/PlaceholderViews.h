// Stand-ins for the four measurement views until their real classes exist. Each shows
// the layout the real view will have (device and settings panels, start and stop, a
// message log, the logo, a plot and the results panel) and offers the operations the
// main window and its tab wiring use, so the real views drop into MainView unchanged.
#pragma once

#include <QComboBox>
#include <QMap>
#include <QWidget>

class BlueButton;
class GreenButton;
class MessageText;
class RedButton;
class RefreshButton;
class ResultText;
class SingleYPlot;

namespace sunvexa {

class PlaceholderView : public QWidget {
    Q_OBJECT
public:
    struct Layout {
        QString settingsTitle;  // title of the measurement settings panel
        QStringList settings;   // labels of its fields
        QString xLabel, xUnit, yLabel, yUnit;
    };

    PlaceholderView(const Layout& layout, QWidget* parent = nullptr);

    // Disables the start button, the profile controls and the settings panels while a
    // measurement runs anywhere; the stop button stays usable.
    void enableUI(bool enabled);
    // Refills the address list from the device map; start is enabled only with an address.
    void setDeviceAddresses(const QMap<int, QString>& devices);
    void setRiserID(int riserId);

    QString currentAddress() const;
    int riserID() const { return m_riserId; }
    bool isStartEnabled() const;

    MessageText* message_text = nullptr;
    GreenButton* start_button = nullptr;
    RedButton* stop_button = nullptr;
    RefreshButton* refresh_button = nullptr;
    QComboBox* address_combo = nullptr;
    SingleYPlot* plot = nullptr;
    ResultText* result_text = nullptr;

signals:
    void start_signal();
    void stop_signal();
    void refresh_signal();
    void address_signal(const QString& address);

private:
    void updateStartButton();

    QList<QWidget*> m_lockable;
    bool m_uiEnabled = true;
    int m_riserId = 0;
};

class LifetimePlaceholderView : public PlaceholderView {
    Q_OBJECT
public:
    explicit LifetimePlaceholderView(QWidget* parent = nullptr);
};

class StabilisedPlaceholderView : public PlaceholderView {
    Q_OBJECT
public:
    explicit StabilisedPlaceholderView(QWidget* parent = nullptr);
};

}  // namespace sunvexa
