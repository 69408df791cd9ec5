// The plots of the Lifetime tab: the figures of merit of every pass against elapsed time
// (four stacked plots sharing their time axis, one curve per pixel, one legend), and the
// small plot of the J-V curves of the pass in progress (solid forward, dashed reverse).
#pragma once

#include <QGroupBox>
#include <QMap>
#include <QVector>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/LiveSeries.h"
#include "base/RunRecords.h"
#include "ui/LivePlots.h"
#include "ui/PlotHelpers.h"
#include "ui/TavrinWidgets.h"
#include "ui/TimeMarks.h"

class QCPGraph;

namespace sunvexa {

// The colour of pixel n (1 to 12) on both lifetime plots.
QColor lifetimePixelColour(int pixel);

class LifetimePlot : public QGroupBox {
    Q_OBJECT
public:
    explicit LifetimePlot(QWidget* parent = nullptr);

    // Removes every curve and legend entry, then adds one curve per plot and one legend
    // entry for each pixel of the run.
    void resetPlot(const std::vector<long long>& pixels);
    // Adds one point per plot for every forward sweep of a pass: (time in hours, figure).
    void updatePlot(const LifetimePass& pass);
    // A gap of the run: every curve breaks at its start.
    void markGap(const RunGap& gap);

    // PCE, FF, Jsc and Voc, top to bottom.
    std::array<SingleYPlot*, 4> plots{};
    // The curves of a pixel in the four plots.
    QMap<int, std::array<QCPGraph*, 4>> curves;
    // Where each pixel label's efficiency crossed 80 % of its start, on the PCE plot.
    std::unique_ptr<TimeMarks> crossings;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void styleAxes();
    // The axes follow the points through bounds kept as they arrive, so a pass costs the
    // same after thousands of passes as after the first (rescaling would scan them all).
    void fitAxes();

    std::array<DataBounds, 4> m_bounds{};  // (hours, figure) of each plot
};

class LifetimeJVPlot : public QGroupBox {
    Q_OBJECT
public:
    explicit LifetimeJVPlot(QWidget* parent = nullptr);

    // Removes every curve, then adds the forward and the reverse curve of each pixel.
    void resetPlot(const std::vector<long long>& pixels);
    // A sweep as it stands replaces what its curve showed (pixel 10's forward and reverse
    // sweeps are its solid and dashed curves).
    void updatePlot(const SweepRecord& sweep);

    SmallSingleYPlot* graph_jv;
    // Per pixel: the forward and the reverse curve.
    struct Curves {
        LiveCurve forward, reverse;
    };
    QMap<int, Curves> curves;

protected:
    void showEvent(QShowEvent* event) override;

private:
    DataBounds m_bounds;  // of every sweep shown this run
};

}  // namespace sunvexa
