/*
 * Builds the lifetime tab and passes run data on to its plots. The constructor creates the panels,
 * arranges them in three columns and hands them to the MeasurementView base through usePanels.
 * After that the methods only forward: passes and gaps go to the stacked plots, single sweeps to
 * the J-V plot.
 */
#include "views/LifetimeView.h"

#include <QGridLayout>
#include <QIcon>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcLifetimeView, "views.LifetimeView")

namespace sunvexa {

LifetimeView::LifetimeView(QWidget* parent) : MeasurementView(parent) {
    life_controls = new Controls(this);
    life_system = new SystemSettings(this);
    life_device = new DeviceSettings(this);
    life_iv = new IVSettings(this);
    life_settings = new LifetimeSettings(this);
    life_save = new SaveDataSettings(QStringLiteral("Life"), this);
    life_plot = new LifetimePlot(this);
    life_jv_plot = new LifetimeJVPlot(this);
    life_figures = new StabilityTable(this);
    life_message = new MessageText(this);
    logo = new ImageLabel(QStringLiteral(":/tavrin-logo"), this);
    logo->setMinimumHeight(150);

    // External and manual switching measure the single pixel 1.
    life_device->pixel_spin->setMaximum(1);
    life_device->pixel_spin->setEnabled(false);

    auto* layout = new QGridLayout(this);
    layout->addWidget(
        settingsColumn({life_controls, life_system, life_device, life_iv, life_settings, life_save},
                       {{2, 200}, {3, 220}}),
        0, 0, 7, 1);
    layout->addWidget(life_plot, 0, 1, 7, 1);
    auto* right = new QVBoxLayout();
    right->addWidget(life_jv_plot);
    right->addWidget(life_figures);
    right->addWidget(life_message, 1);
    right->addWidget(logo);
    layout->addLayout(right, 0, 2, 7, 1);
    // Only the middle column stretches, so extra width goes to the stacked plots.
    layout->setColumnStretch(1, 1);

    // Comes after the panels are created because it takes their pointers. The section names label
    // the settings in the record: life_iv is filed under "JV", while life_controls and
    // life_message have no section.
    usePanels({life_controls,
               life_system,
               life_device,
               life_save,
               life_message,
               {section(QStringLiteral("SYSTEM"), life_system), section(QStringLiteral("JV"), life_iv),
                section(QStringLiteral("LIFETIME"), life_settings),
                section(QStringLiteral("DEVICE"), life_device), section(QStringLiteral("SAVE"), life_save)},
               {life_system, life_device, life_iv, life_settings, life_save}});
}

// Both plots need the same pixel list, because each draws only the pixels it was last reset with.
void LifetimeView::resetPlot(const std::vector<long long>& pixels) {
    life_plot->resetPlot(pixels);
    life_jv_plot->resetPlot(pixels);
}

void LifetimeView::plotData(const LifetimePass& pass) { life_plot->updatePlot(pass); }

void LifetimeView::markGap(const RunGap& gap) { life_plot->markGap(gap); }

void LifetimeView::plotJVData(const SweepRecord& sweep) { life_jv_plot->updatePlot(sweep); }

const QLoggingCategory& LifetimeView::viewCategory() const { return lcLifetimeView(); }

}  // namespace sunvexa
