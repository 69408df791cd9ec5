// The curves of a plot shown relative to their start: every point divided by the curve's
// first measured value, so cells of different efficiency compare by how they age, with a
// dashed line at 0.8 (the cell has lost a fifth of its start).
//
// The measured points are never altered: while normalised, a curve's data container holds
// the divided points and the measured ones are kept aside, so turning it off shows them
// again exactly. Points therefore reach a plot's curves through add() and clear(), which
// act directly on the curve while it is off.
#pragma once

#include <qcustomplot.h>

#include <QHash>
#include <QPointer>
#include <QStringList>

#include "ui/LivePlots.h"

namespace sunvexa {

class CurveNormaliser {
public:
    explicit CurveNormaliser(QCustomPlot* plot);

    bool isOn() const { return m_on; }
    // On: every curve of the plot is shown divided by its first value, the 0.8 line is
    // drawn. Off: the measured points are shown again.
    void setOn(bool on);

    // One measured point of `graph`, shown divided while on.
    void add(QCPGraph* graph, double x, double y);
    // Empties a curve (measured and shown points); its next point is its first.
    void clear(QCPGraph* graph);
    // Forgets the curves the plot has removed.
    void forgetCurves() { m_curves.clear(); }

    // A curve left out while on: its first value is 0 or not a number, so nothing can be
    // divided by it. It shows no points and the plot's note names it.
    bool isLeftOut(const QCPGraph* graph) const;
    QStringList leftOut() const;
    // The range that shows every normalised point and the 0.8 line, with a margin.
    QCPRange yRange() const;
    // Brings the note naming the curves left out up to date (curves may have gone).
    void updateNote();

    QCPItemStraightLine* line() const { return m_line; }
    QCPItemText* note() const { return m_note; }

    static constexpr double kLineLevel = 0.8;

private:
    struct Curve {
        QPointer<QCPGraph> graph;
        QSharedPointer<QCPGraphDataContainer> measured;
        double first = 0.0;
        bool started = false;  // the first value is known
        bool leftOut = false;
        DataBounds shown;  // of the divided points
    };
    // The curve's record while on, started from its points when first met.
    Curve& curve(QCPGraph* graph);
    void show(Curve& c, double x, double y);

    QCustomPlot* m_plot;
    bool m_on = false;
    QHash<const QCPGraph*, Curve> m_curves;
    QCPItemStraightLine* m_line;
    QCPItemText* m_lineLabel;
    QCPItemText* m_note;
};

}  // namespace sunvexa
