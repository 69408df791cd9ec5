#include "gui/PlaceholderTabs.h"

#include "ui/TavrinWidgets.h"
#include "views/MainView.h"

namespace sunvexa {

PlaceholderPresenter::PlaceholderPresenter(PlaceholderView* view, QObject* parent)
    : QObject(parent), m_view(view) {
    connect(view, &PlaceholderView::refresh_signal, this, &PlaceholderPresenter::refresh_signal);
    connect(view, &PlaceholderView::address_signal, this, &PlaceholderPresenter::riser_signal);
    connect(view, &PlaceholderView::start_signal, this, [this] {
        m_view->message_text->addText(QStringLiteral("This measurement is not available in this build"), "r");
    });
}

void PlaceholderPresenter::setEnabled(bool enabled) { m_view->enableUI(enabled); }

void PlaceholderPresenter::stopMeasurement() {}

void PlaceholderPresenter::setDeviceAddresses(const DeviceMap& devices) {
    m_view->setDeviceAddresses(devices);
}

void PlaceholderPresenter::setRiserID(int riserId) { m_view->setRiserID(riserId); }

void PlaceholderPresenter::loadSettings(const QString&) {}

std::array<MeasurementTab, 4> buildPlaceholderTabs(MainView& view, QThreadPool&, QObject* owner) {
    // The Characterisation and Max Power Point tabs have their real presenters
    // (MainWindow::defaultHooks).
    return {MeasurementTab{}, makeMeasurementTab(new PlaceholderPresenter(view.lifetime_view, owner)),
            MeasurementTab{}, makeMeasurementTab(new PlaceholderPresenter(view.stabilised_view, owner))};
}

}  // namespace sunvexa
