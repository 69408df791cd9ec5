/*
 * Keeps the lifetime and stabilised tabs responsive without a measurement behind them: the view's
 * refresh and address signals leave through the presenter's own signals, setter calls go straight
 * to the view, and Start is answered here with a message.
 */
#include "gui/PlaceholderTabs.h"

#include "gui/GuiLogging.h"
#include "ui/TavrinWidgets.h"
#include "views/MainView.h"

namespace sunvexa {

PlaceholderPresenter::PlaceholderPresenter(PlaceholderView* view, QThreadPool* pool, QObject* parent)
    : MeasurementPresenter(nullptr, nullptr, pool, ProfileTab::lifetime(), &lcGui, parent), m_view(view) {
    connect(view, &PlaceholderView::refresh_signal, this, &PlaceholderPresenter::refresh_signal);
    connect(view, &PlaceholderView::address_signal, this, &PlaceholderPresenter::riser_signal);
    // With this as the context object, Qt drops the connection when the presenter is destroyed, so
    // the lambda cannot run on a dead m_view member.
    connect(view, &PlaceholderView::start_signal, this, [this] {
        m_view->message_text->addText(QStringLiteral("This measurement is not available in this build"), "r");
    });
}

void PlaceholderPresenter::setEnabled(bool enabled) { m_view->enableUI(enabled); }

void PlaceholderPresenter::setDeviceAddresses(const QMap<int, QString>& devices) {
    m_view->setDeviceAddresses(devices);
}

void PlaceholderPresenter::setRiserID(int riserId) { m_view->setRiserID(riserId); }

// Entries 0 and 2 are null, so test an entry before using it.
std::array<MeasurementPresenter*, 4> buildPlaceholderTabs(MainView& view, QThreadPool& pool, QObject* owner) {
    // The Characterisation and Max Power Point tabs have their real presenters
    // (MainWindow::defaultHooks).
    return {nullptr, new PlaceholderPresenter(view.lifetime_view, &pool, owner), nullptr,
            new PlaceholderPresenter(view.stabilised_view, &pool, owner)};
}

}  // namespace sunvexa
