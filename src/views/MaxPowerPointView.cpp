/*
 * Lays out the Max Power Point tab and passes run data on to its plots. The panels are handed to
 * the base class through usePanels, while sweeps go to the small J-V plot and tracking points and
 * gaps to the history plot. createPlotItems has to come first, as both plots ignore data for
 * targets they have no curves for.
 */
#include "views/MaxPowerPointView.h"

#include <QGridLayout>

Q_LOGGING_CATEGORY(lcMaxPowerPointView, "views.MPPTView")

namespace sunvexa {

MaxPowerPointView::MaxPowerPointView(QWidget* parent) : MeasurementView(parent) {
    mppt_controls = new Controls(this);
    mppt_system = new MaxPowerPointSystemSettings(this);
    mppt_device = new MaxPowerPointDeviceSettings(this);
    mppt_jv = new IVSettings(this);
    mppt_settings = new MaxPowerPointSettings(this);
    mppt_plot = new MaxPowerPointPlot(this);
    mppt_save = new SaveDataSettings(QStringLiteral("MPPT"), this);
    mppt_jv_plot = new MaxPowerPointJVPlot(this);
    mppt_figures = new StabilityTable(this);
    mppt_message = new MessageText(this);
    logo = new ImageLabel(QStringLiteral(":/tavrin-logo"), this);

    QWidget* left = settingsColumn(
        {mppt_controls, mppt_system, mppt_device, mppt_jv, mppt_settings, mppt_save}, {{2, 200}, {3, 220}});
    auto* middle = new QGridLayout;
    middle->addWidget(mppt_plot, 0, 0);
    auto* right = new QGridLayout;
    right->addWidget(mppt_jv_plot, 0, 0);
    right->addWidget(mppt_figures, 1, 0);
    right->addWidget(mppt_message, 2, 0);
    right->addWidget(logo, 3, 0);
    // The message log takes the spare height of this column; the logo below keeps at least 150
    // pixels.
    right->setRowStretch(2, 1);
    right->setRowMinimumHeight(3, 150);

    auto* layout = new QGridLayout(this);
    layout->addWidget(left, 0, 0);
    layout->addLayout(middle, 0, 1);
    layout->addLayout(right, 0, 2);
    // Extra window width goes to the tracking plots in the middle.
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(2, 0);

    // The pixel panel is the tab's own (one target, no switching box): the riser's pixels
    // reach it through setRiserPixels below.
    usePanels({mppt_controls,
               mppt_system,
               nullptr,
               mppt_save,
               mppt_message,
               {section(QStringLiteral("SYSTEM"), mppt_system),
                section(QStringLiteral("DEVICE"), mppt_device), section(QStringLiteral("JV"), mppt_jv),
                section(QStringLiteral("MPPT"), mppt_settings), section(QStringLiteral("SAVE"), mppt_save)},
               {mppt_system, mppt_device, mppt_jv, mppt_settings, mppt_save}});
}

void MaxPowerPointView::setRiserPixels(int riserId) { mppt_device->setRiserPixels(riserId); }

void MaxPowerPointView::createPlotItems(const QStringList& targets) {
    // Both plots colour a target by its position in the list, so passing the same list gives it
    // the same hue in each.
    mppt_plot->createPlotItems(targets);
    mppt_jv_plot->createPlotItems(targets);
}

void MaxPowerPointView::resetPlot(const QStringList& targets) {
    // The history plot empties just the curves of the targets named here, whereas the sweep plot
    // empties all of its curves.
    mppt_plot->resetPlot(targets);
    mppt_jv_plot->resetPlot();
}

void MaxPowerPointView::plotJVData(const SweepRecord& sweep) { mppt_jv_plot->updatePlot(sweep); }

// The point's time is in seconds and is drawn in hours: 5400 s lands at 1.5.
void MaxPowerPointView::plotMetricsData(const TrackingPoint& point) { mppt_plot->updatePlot(point); }

// The sweep plot is left out because its axis is voltage, not time. A gap starting at 7200 s
// breaks the tracking curves at 2 hours.
void MaxPowerPointView::markGap(const RunGap& gap) { mppt_plot->markGap(gap); }

const QLoggingCategory& MaxPowerPointView::viewCategory() const { return lcMaxPowerPointView(); }

}  // namespace sunvexa
