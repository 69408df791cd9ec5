/*
 * Assembles the panels, plot, result text and message log of the current-voltage tab and hands the
 * shared panels to MeasurementView through usePanels. During a run the calls go straight to the
 * widgets: resetPlot prepares the plot, addCurve opens a curve, plotData fills it, and
 * updateResults adds a text block per pixel.
 */
#include "views/JVView.h"

#include <QGridLayout>
#include <QIcon>
#include <QTextCursor>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "base/LoggingFunctions.h"
#include "base/NumberText.h"
#include "ui/FileDialogs.h"

Q_LOGGING_CATEGORY(lcJVView, "views.JVView")

namespace sunvexa {

JVView::JVView(QWidget* parent) : MeasurementView(parent) {
    jv_controls = new Controls(this);
    jv_system = new SystemSettings(this);
    jv_settings = new IVSettings(this);
    jv_device = new DeviceSettings(this);
    jv_plot = new JVPlot(this);
    jv_save = new SaveDataSettings(QStringLiteral("IV"), this);
    jv_result = new ResultText(this);
    jv_message = new MessageText(this);
    logo = new ImageLabel(QStringLiteral(":/tavrin-logo"), this);

    auto* layout = new QGridLayout(this);
    layout->addWidget(
        settingsColumn({jv_controls, jv_system, jv_device, jv_settings, jv_save}, {{2, 200}, {3, 220}}), 0, 0,
        6, 1);
    layout->addWidget(jv_plot, 0, 1, 6, 1);
    // The right column has its own layout, so results and messages share its height
    // equally whatever the heights of the panels on the left.
    auto* right = new QVBoxLayout;
    // Equal stretch factors split the height left over by the logo, which has no stretch and keeps
    // at least 150 pixels.
    right->addWidget(jv_result, 1);
    right->addWidget(jv_message, 1);
    right->addWidget(logo);
    logo->setMinimumHeight(150);
    layout->addLayout(right, 0, 2, 6, 1);
    // Only the plot's column stretches, so widening the window enlarges the plot rather than the
    // side columns.
    layout->setColumnStretch(1, 1);

    usePanels({jv_controls,
               jv_system,
               jv_device,
               jv_save,
               jv_message,
               {section(QStringLiteral("SYSTEM"), jv_system), section(QStringLiteral("JV"), jv_settings),
                section(QStringLiteral("DEVICE"), jv_device), section(QStringLiteral("SAVE"), jv_save)},
               {jv_system, jv_settings, jv_device, jv_save}});
}

// Takes the pixel count of the coming run, so call it before that run's first addCurve.
void JVView::resetPlot(int pixelCount) {
    jv_plot->resetPlot(pixelCount);
    jv_plot->resetView();
}

void JVView::addCurve(const SweepLabel& label) { jv_plot->addCurve(label); }

void JVView::plotData(const SweepRecord& sweep) { jv_plot->updatePlot(sweep); }

void JVView::resetResults() { jv_result->clear(); }

void JVView::updateResults(const QString& label, const QList<QPair<QString, QString>>& results) {
    // The label is escaped because it is placed inside markup; a "<" in it would otherwise be read
    // as a tag.
    jv_result->append(QStringLiteral("<u>Pixel ") + label.toHtmlEscaped() + QStringLiteral("</u>"));
    for (const auto& entry : results)
        jv_result->append(keepUnitsWithNumbers(entry.first + QStringLiteral(": ") + entry.second));
    // An empty paragraph separates this block from the next pixel's.
    jv_result->append(QString());
}

const QLoggingCategory& JVView::viewCategory() const { return lcJVView(); }

}  // namespace sunvexa
