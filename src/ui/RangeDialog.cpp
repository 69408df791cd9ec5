/*
 * Lets the user pin the axes of a plot to typed limits. The constructor divides each data range by
 * the axis factor, so the boxes show the numbers the axis shows. accept() reads the texts of the
 * ticked rows through parseRange and multiplies by the same factor, which brings the result back
 * to data units. The result is stored after both rows have passed, so range() does not see a
 * half-accepted input.
 */
#include "ui/RangeDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cmath>

namespace sunvexa {

namespace {

// Six significant digits: 0.0123456789 with a factor of 0.001 is shown as 12.3457. QString::number
// writes a point in any locale, which is what parseNumber reads back.
QString shownValue(double value, double factor) { return QString::number(value / factor, 'g', 6); }

// A finite number with a point as decimal separator, blanks around it allowed.
std::optional<double> parseNumber(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

RangeDialog::RangeDialog(const std::array<Axis, 2>& axes, const QString& note, QWidget* parent)
    : QDialog(parent), m_axes(axes) {
    setWindowTitle(QStringLiteral("Fix Range"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Minimum"), this), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Maximum"), this), 0, 2);
    // Opened on a plot that follows its data, both axes are offered fixed at what is shown.
    const bool anyFixed = axes[0].fixed || axes[1].fixed;
    const char* names[] = {"x", "y"};
    for (int k = 0; k < 2; ++k) {
        const Axis& a = axes[k];
        Row& row = m_rows[k];
        row.fixed = new QCheckBox(a.title, this);
        row.fixed->setChecked(a.fixed || !anyFixed);
        row.minimum = new QLineEdit(shownValue(a.range.lower, a.factor), this);
        row.maximum = new QLineEdit(shownValue(a.range.upper, a.factor), this);
        row.fixed->setObjectName(QLatin1String(names[k]) + QStringLiteral("Fixed"));
        row.minimum->setObjectName(QLatin1String(names[k]) + QStringLiteral("Minimum"));
        row.maximum->setObjectName(QLatin1String(names[k]) + QStringLiteral("Maximum"));
        for (QLineEdit* edit : {row.minimum, row.maximum}) {
            // toggled fires on a change only, so the starting state has to be set by hand.
            edit->setEnabled(row.fixed->isChecked());
            connect(row.fixed, &QCheckBox::toggled, edit, &QWidget::setEnabled);
        }
        grid->addWidget(row.fixed, k + 1, 0);
        grid->addWidget(row.minimum, k + 1, 1);
        grid->addWidget(row.maximum, k + 1, 2);
    }
    layout->addLayout(grid);
    if (!note.isEmpty()) {
        auto* noteLabel = new QLabel(note, this);
        noteLabel->setWordWrap(true);
        layout->addWidget(noteLabel);
    }
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setStyleSheet(QStringLiteral("color: #AC1B2C;"));
    m_message->setWordWrap(true);
    m_message->hide();
    layout->addWidget(m_message);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Equal limits are refused along with reversed ones. `why` may be null and is left untouched on
// success.
std::optional<QCPRange> RangeDialog::parseRange(const QString& minimum, const QString& maximum,
                                                QString* why) {
    const std::optional<double> lo = parseNumber(minimum);
    const std::optional<double> hi = parseNumber(maximum);
    QString reason;
    if (!lo)
        reason = QStringLiteral("the minimum \"%1\" is not a number").arg(minimum.trimmed());
    else if (!hi)
        reason = QStringLiteral("the maximum \"%1\" is not a number").arg(maximum.trimmed());
    else if (!(*lo < *hi))
        reason = QStringLiteral("the minimum must be below the maximum");
    if (!reason.isEmpty()) {
        if (why) *why = reason;
        return std::nullopt;
    }
    return QCPRange(*lo, *hi);
}

void RangeDialog::accept() {
    // Collected locally, so a refused second row leaves m_result as it was.
    std::array<std::optional<QCPRange>, 2> result;
    for (int k = 0; k < 2; ++k) {
        const Row& row = m_rows[k];
        // The texts of an unticked row are not parsed, so a bad number there does not block OK.
        if (!row.fixed->isChecked()) continue;
        QString why;
        const std::optional<QCPRange> shown = parseRange(row.minimum->text(), row.maximum->text(), &why);
        if (!shown) {
            // The focus then goes to the minimum if that is no number, otherwise to the maximum,
            // which includes two numbers in the wrong order.
            m_message->setText(m_axes[k].title + QStringLiteral(": ") + why + QLatin1Char('.'));
            m_message->show();
            (parseNumber(row.minimum->text()) ? row.maximum : row.minimum)->setFocus();
            return;
        }
        // With a factor of 0.001, 5 to 20 in the boxes becomes 0.005 to 0.02.
        result[k] = QCPRange(shown->lower * m_axes[k].factor, shown->upper * m_axes[k].factor);
    }
    m_result = result;
    QDialog::accept();
}

}  // namespace sunvexa
