// Stand-in presenters for the tabs whose measurement is not built yet: they drive the
// stand-in views and answer Start with a line saying the measurement is not available.
#pragma once

#include <array>

#include "presenters/MeasurementPresenter.h"
#include "views/PlaceholderViews.h"

class QThreadPool;

namespace sunvexa {

class MainView;

class PlaceholderPresenter : public MeasurementPresenter {
    Q_OBJECT
public:
    PlaceholderPresenter(PlaceholderView* view, QThreadPool* pool, QObject* parent = nullptr);
    void setEnabled(bool enabled) override;
    void stopMeasurement() override {}
    void setDeviceAddresses(const QMap<int, QString>& devices) override;
    void setRiserID(int riserId) override;
    void loadSettings(const QString&) override {}

private:
    PlaceholderView* m_view;
};

// The four tabs of the main view (JV, lifetime, MPPT, stabilised), the stand-ins where a
// tab is not built yet and null where the window builds the real one.
std::array<MeasurementPresenter*, 4> buildPlaceholderTabs(MainView& view, QThreadPool& pool, QObject* owner);

}  // namespace sunvexa
