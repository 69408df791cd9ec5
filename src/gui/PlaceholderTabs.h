// Stand-in presenters for the four tabs until the real presenters exist: they carry the
// signals and operations the main window uses and drive the stand-in views.
#pragma once

#include <QObject>
#include <array>

#include "gui/MeasurementTab.h"
#include "views/PlaceholderViews.h"

class QThreadPool;

namespace sunvexa {

class MainView;

class PlaceholderPresenter : public QObject {
    Q_OBJECT
public:
    explicit PlaceholderPresenter(PlaceholderView* view, QObject* parent = nullptr);

    void setEnabled(bool enabled);
    void stopMeasurement();
    void setDeviceAddresses(const DeviceMap& devices);
    void setRiserID(int riserId);
    void loadSettings(const QString& name);

signals:
    void start_signal();
    void finish_signal();
    void refresh_signal();
    void riser_signal(const QString& address);
    void unsaved_signal();
    void saved_signal();

private:
    PlaceholderView* m_view;
};

// The four tabs of the main view (JV, lifetime, MPPT, stabilised); the lifetime and MPPT
// tabs built on the stand-ins, the others left empty for their real presenters.
std::array<MeasurementTab, 4> buildPlaceholderTabs(MainView& view, QThreadPool& pool, QObject* owner);

}  // namespace sunvexa
