// Marks at moments of a time plot: a dotted vertical line at each time with a short text
// at its top ("T80 Pixel 3"), drawn over the curves and carried by the plot's images. The
// lines follow the time axis only, so they stay right whatever the value axis shows
// (absolute or normalised).
#pragma once

#include <QList>
#include <QPair>
#include <QString>

class QCustomPlot;
class QCPItemStraightLine;
class QCPItemText;

namespace sunvexa {

class TimeMarks {
public:
    explicit TimeMarks(QCustomPlot* plot) : m_plot(plot) {}

    // Replaces the marks: (time on the plot's x axis, text). Replots when they changed.
    void setMarks(const QList<QPair<double, QString>>& marks);
    const QList<QPair<double, QString>>& marks() const { return m_marks; }

private:
    QCustomPlot* m_plot;
    QList<QPair<double, QString>> m_marks;
    QList<QCPItemStraightLine*> m_lines;
    QList<QCPItemText*> m_texts;
};

}  // namespace sunvexa
