/*
 * Builds the tab's panels, lays them out in three columns and registers them with the base class,
 * which works with them from then on. The plot methods pass straight through to the plot, so a
 * pixel's curve has to be added before its data or gaps are sent.
 */
#include "views/StabilisedView.h"

#include <QGridLayout>

Q_LOGGING_CATEGORY(lcStabilisedView, "views.StabilisedView")

namespace sunvexa {

StabilisedView::StabilisedView(QWidget* parent) : MeasurementView(parent) {
    // The panels must exist before the layouts and usePanels below, which take these pointers.
    stabilised_controls = new Controls(this);
    stabilised_system = new SystemSettings(this);
    stabilised_device = new DeviceSettings(this);
    stabilised_settings = new StabilitySettings(this);
    stabilised_save = new SaveDataSettings(QStringLiteral("IV"), this);
    stabilised_plot = new StabilisedPlot(this);
    stabilised_message = new MessageText(this);
    logo = new ImageLabel(QStringLiteral(":/tavrin-logo"), this);

    QWidget* left = settingsColumn(
        {stabilised_controls, stabilised_system, stabilised_device, stabilised_settings, stabilised_save});
    auto* right = new QGridLayout;
    right->addWidget(stabilised_message, 1, 0);
    right->addWidget(logo, 2, 0);
    // Spare height goes to the messages, while the logo's row keeps at least 150 pixels.
    right->setRowStretch(1, 1);
    right->setRowMinimumHeight(2, 150);
    auto* layout = new QGridLayout(this);
    layout->addWidget(left, 0, 0);
    layout->addWidget(stabilised_plot, 0, 1);
    layout->addLayout(right, 0, 2);
    // Only the plot's column stretches, so widening the window widens the plot.
    layout->setColumnStretch(1, 1);

    // The sections put STABILISED before DEVICE, unlike the column on screen, so reordering one
    // does not reorder the other.
    usePanels({stabilised_controls,
               stabilised_system,
               stabilised_device,
               stabilised_save,
               stabilised_message,
               {section(QStringLiteral("SYSTEM"), stabilised_system),
                section(QStringLiteral("STABILISED"), stabilised_settings),
                section(QStringLiteral("DEVICE"), stabilised_device),
                section(QStringLiteral("SAVE"), stabilised_save)},
               {stabilised_system, stabilised_settings, stabilised_device, stabilised_save}});
}

void StabilisedView::resetPlot(int pixelCount) {
    stabilised_plot->resetPlot(pixelCount);
    stabilised_plot->resetView();
}

void StabilisedView::addCurve(const SweepLabel& pixel) { stabilised_plot->addCurve(pixel); }

void StabilisedView::plotData(const StabilisedHold& hold) { stabilised_plot->updatePlot(hold); }

void StabilisedView::markGap(const RunGap& gap) { stabilised_plot->markGap(gap); }

const QLoggingCategory& StabilisedView::viewCategory() const { return lcStabilisedView(); }

}  // namespace sunvexa
