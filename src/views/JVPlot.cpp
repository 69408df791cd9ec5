#include "views/JVPlot.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QShowEvent>
#include <algorithm>
#include <cmath>

#include "storage/JVResultFiles.h"
#include "ui/LivePlots.h"
#include "ui/PlotHelpers.h"

namespace sunvexa {

namespace {

const QString kCurrentDensityUnit = QStringLiteral("A.cm<sup>-2</sup>");

QLabel* readoutLabel(const QString& text, Qt::Alignment alignment, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

// "12.35 mV" -> ("12.35 ", "mV").
std::pair<QString, QString> splitReading(const QString& text) {
    const int blank = text.indexOf(QLatin1Char(' '));
    if (blank < 0) return {text + QLatin1Char(' '), QString()};
    return {text.left(blank) + QLatin1Char(' '), text.mid(blank + 1)};
}

}  // namespace

JVPlot::JVPlot(QWidget* parent) : QGroupBox(parent) {
    auto* layout = new QGridLayout(this);
    graph_jv = new SingleYPlot(QStringLiteral("Voltage"), QStringLiteral("V"),
                               QStringLiteral("Current Density"), kCurrentDensityUnit, this);
    graph_jv->yAxis2->setBasePen(QPen(QColor(0x15, 0x16, 0x17), 2));
    graph_jv->setAutoAddPlottableToLegend(false);
    // The legend shows once it has a forward curve to list; an empty box is noise.
    graph_jv->legend->setVisible(false);
    graph_jv->legend->setBorderPen(QPen(QColor(83, 86, 90)));
    graph_jv->legend->setBrush(QColor(235, 237, 245));
    QCPLayoutInset* inset = graph_jv->axisRect()->insetLayout();
    inset->setInsetPlacement(0, QCPLayoutInset::ipBorderAligned);
    inset->setInsetAlignment(0, Qt::AlignTop | Qt::AlignLeft);
    inset->setMargins(QMargins(5, 5, 5, 5));
    layout->addWidget(graph_jv, 0, 0);

    // The read-out sits over the plot's cell, at its bottom right corner.
    auto* readout = new QWidget(this);
    readout->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* grid = new QGridLayout(readout);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    x_value = readoutLabel(QStringLiteral("0.000 "), Qt::AlignRight, readout);
    x_unit = readoutLabel(QStringLiteral("V"), Qt::AlignLeft, readout);
    y_value = readoutLabel(QStringLiteral("0.000 "), Qt::AlignRight, readout);
    y_unit = readoutLabel(kCurrentDensityUnit, Qt::AlignLeft, readout);
    x_unit->setTextFormat(Qt::RichText);
    y_unit->setTextFormat(Qt::RichText);
    grid->addWidget(readoutLabel(QStringLiteral("Voltage:"), Qt::AlignRight, readout), 0, 0);
    grid->addWidget(x_value, 0, 1);
    grid->addWidget(x_unit, 0, 2);
    grid->addWidget(readoutLabel(QStringLiteral("Current Density:"), Qt::AlignRight, readout), 1, 0);
    grid->addWidget(y_value, 1, 1);
    grid->addWidget(y_unit, 1, 2);
    grid->setColumnMinimumWidth(1, 35);
    grid->setColumnMinimumWidth(2, 45);
    layout->addWidget(readout, 0, 0, Qt::AlignBottom | Qt::AlignRight);

    connect(graph_jv, &SingleYPlot::coord_sig, this, &JVPlot::updateLabels);
    connect(graph_jv, &QCustomPlot::beforeReplot, this, &JVPlot::applyAutoRange);
    // Zooming or dragging hands the view range to the operator until the next reset;
    // a double click gives it back to the data.
    connect(graph_jv, &QCustomPlot::mouseWheel, this, &JVPlot::stopFollowing);
    connect(graph_jv, &QCustomPlot::mouseMove, this, [this](QMouseEvent* event) {
        if (event->buttons() != Qt::NoButton) stopFollowing();
    });
    connect(graph_jv, &QCustomPlot::mouseDoubleClick, this, [this] { resetView(); });
}

void JVPlot::showEvent(QShowEvent* event) {
    QGroupBox::showEvent(event);
    // The main view restyles every plot's axes once after building the tabs; the right
    // frame of this plot keeps its heavier pen.
    graph_jv->yAxis2->setBasePen(QPen(QColor(0x15, 0x16, 0x17), 2));
}

void JVPlot::resetPlot(int pixelCount) {
    graph_jv->clearGraphs();
    graph_jv->legend->clearItems();
    graph_jv->legend->setVisible(false);
    pixel_total = pixelCount;
    current_pixel = -1;
    active_curve = nullptr;
    m_shownVoltage = Series();
    m_shown = 0;
    m_haveBounds = false;
    graph_jv->requestReplot();
}

void JVPlot::resetView() {
    m_autoRange = true;
    graph_jv->requestReplot();
}

void JVPlot::stopFollowing() { m_autoRange = false; }

void JVPlot::addCurve(const QString& label) {
    const bool reverse = label.contains(QLatin1String("Reverse"));
    if (!reverse) ++current_pixel;
    const QColor colour = indexedColour(std::max(current_pixel, 0), pixel_total, max_colour, min_colour);
    QCPGraph* curve = graph_jv->addGraph();
    curve->setPen(QPen(colour, 2, reverse ? Qt::DashLine : Qt::SolidLine));
    curve->setName(QStringLiteral("Pixel ") + label);
    if (!reverse) {
        curve->addToLegend();
        graph_jv->legend->setVisible(true);
    }
    active_curve = curve;
    m_shownVoltage = Series();
    m_shown = 0;
    graph_jv->requestReplot();
}

void JVPlot::extendBounds(double x, double y) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    if (!m_haveBounds) {
        m_xMin = m_xMax = x;
        m_yMin = m_yMax = y;
        m_haveBounds = true;
        return;
    }
    m_xMin = std::min(m_xMin, x);
    m_xMax = std::max(m_xMax, x);
    m_yMin = std::min(m_yMin, y);
    m_yMax = std::max(m_yMax, y);
}

void JVPlot::updatePlot(const DataMap& pixelMap) {
    if (!active_curve) return;
    const QVariant v = pixelMap.value(QStringLiteral("voltage"));
    const QVariant j = pixelMap.value(QStringLiteral("current_density"));
    QSharedPointer<QCPGraphDataContainer> data = active_curve->data();

    if (v.userType() == qMetaTypeId<Series>() && j.userType() == qMetaTypeId<Series>()) {
        const Series voltage = v.value<Series>();
        const Series density = j.value<Series>();
        const std::size_t n = std::min(voltage.size(), density.size());
        // A snapshot of the series already shown only adds its new tail; anything else
        // replaces the curve.
        if (!voltage.sharesStorageWith(m_shownVoltage) || n < m_shown) {
            data->clear();
            m_shown = 0;
        }
        for (std::size_t i = m_shown; i < n; ++i) {
            data->add(QCPGraphData(voltage[i], density[i]));
            extendBounds(voltage[i], density[i]);
        }
        m_shownVoltage = voltage;
        m_shown = n;
    } else {
        const std::vector<double> voltage = JVResultFiles::toDoubles(v);
        const std::vector<double> density = JVResultFiles::toDoubles(j);
        const std::size_t n = std::min(voltage.size(), density.size());
        data->clear();
        for (std::size_t i = 0; i < n; ++i) {
            data->add(QCPGraphData(voltage[i], density[i]));
            extendBounds(voltage[i], density[i]);
        }
        m_shownVoltage = Series();
        m_shown = 0;
    }
    graph_jv->requestReplot();
}

void JVPlot::applyAutoRange() {
    if (!m_autoRange || !m_haveBounds) return;
    graph_jv->xAxis->setRange(paddedRange(m_xMin, m_xMax));
    graph_jv->yAxis->setRange(paddedRange(m_yMin, m_yMax));
}

void JVPlot::updateLabels(const QVector<double>& coordinates) {
    if (coordinates.size() < 2) return;
    const auto x = splitReading(siFormat(coordinates[0], 4, QStringLiteral("V")));
    const auto y = splitReading(siFormat(coordinates[1], 4, kCurrentDensityUnit));
    x_value->setText(x.first);
    x_unit->setText(x.second);
    y_value->setText(y.first);
    y_unit->setText(y.second);
}

}  // namespace sunvexa
