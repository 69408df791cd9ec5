// What the main window needs of one measurement tab: its presenter's signals and a few
// operations. A tab is described once (makeMeasurementTab) and the window never names
// a presenter class, so the tab presenters can change without touching the window.
#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <functional>

namespace sunvexa {

// Board number of an instrument to its device address.
using DeviceMap = QMap<int, QString>;

struct MeasurementTab {
    // Emits start_signal(), finish_signal(), refresh_signal() and riser_signal(QString);
    // unsaved_signal() and saved_signal() are connected when the presenter has them.
    QObject* presenter = nullptr;

    std::function<void(bool)> setEnabled;                      // start lockout
    std::function<void()> stopMeasurement;                     // on closing
    std::function<void(const DeviceMap&)> setDeviceAddresses;  // discovery result
    std::function<void(int)> setRiserID;                       // riser id, 0 without a riser
    std::function<void(const QString&)> loadSettings;          // a profile by name ("Last Used")
};

// Describes a presenter that has the operations setEnabled(bool), stopMeasurement(),
// setDeviceAddresses(DeviceMap), setRiserID(int) and loadSettings(QString).
template <class Presenter>
MeasurementTab makeMeasurementTab(Presenter* presenter) {
    MeasurementTab tab;
    tab.presenter = presenter;
    tab.setEnabled = [presenter](bool enabled) { presenter->setEnabled(enabled); };
    tab.stopMeasurement = [presenter] { presenter->stopMeasurement(); };
    tab.setDeviceAddresses = [presenter](const DeviceMap& devices) {
        presenter->setDeviceAddresses(devices);
    };
    tab.setRiserID = [presenter](int riserId) { presenter->setRiserID(riserId); };
    tab.loadSettings = [presenter](const QString& name) { presenter->loadSettings(name); };
    return tab;
}

}  // namespace sunvexa
