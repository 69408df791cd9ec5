/*
 * Redraws a plot's time marks as one set: a changed list discards the earlier lines and texts,
 * then builds a line and a text for each mark, whereas an equal list leaves the plot untouched.
 */
#include "ui/TimeMarks.h"

#include <qcustomplot.h>

namespace sunvexa {

void TimeMarks::setMarks(const QList<QPair<double, QString>>& marks) {
    if (marks == m_marks) return;
    // removeItem deletes the item, so both lists must be emptied as well, or the next call would
    // pass dangling pointers.
    for (QCPItemStraightLine* line : m_lines) m_plot->removeItem(line);
    for (QCPItemText* text : m_texts) m_plot->removeItem(text);
    m_lines.clear();
    m_texts.clear();
    m_marks = marks;
    const QColor grey(83, 86, 90);
    for (int i = 0; i < marks.size(); ++i) {
        auto* line = new QCPItemStraightLine(m_plot);
        line->point1->setCoords(marks[i].first, 0.0);
        line->point2->setCoords(marks[i].first, 1.0);
        line->setPen(QPen(grey, 1.0, Qt::DotLine));
        line->setSelectable(false);
        m_lines << line;
        // At the top of the plot area, stepped down so marks close together stay legible.
        auto* text = new QCPItemText(m_plot);
        text->position->setTypeX(QCPItemPosition::ptPlotCoords);
        text->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        // The height fraction cycles through 0.02, 0.08, 0.14 and 0.20; the fifth mark (i = 4)
        // starts at 0.02 again.
        text->position->setCoords(marks[i].first, 0.02 + 0.06 * (i % 4));
        text->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        text->setText(QStringLiteral(" ") + marks[i].second);
        text->setColor(grey);
        text->setSelectable(false);
        m_texts << text;
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

}  // namespace sunvexa
