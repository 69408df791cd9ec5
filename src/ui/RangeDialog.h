// The "Fix range" dialog of a plot: for each axis a box that fixes it and its minimum and
// maximum, in the units the axis shows (with their SI prefix: a current axis in mA is
// edited in mA). A fixed axis keeps its range as points arrive; an axis left unticked
// follows the data. Input that gives no range (not a number, a minimum not below the
// maximum) is refused with a message and the dialog stays open.
#pragma once

#include <qcustomplot.h>

#include <QDialog>
#include <array>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace sunvexa {

class RangeDialog : public QDialog {
    Q_OBJECT
public:
    struct Axis {
        QString title;        // as the axis shows it: "Current Density (mA.cm⁻²)"
        double factor = 1.0;  // data value = shown value * factor (the SI prefix)
        QCPRange range;       // the axis's range now, in data units
        bool fixed = false;
    };
    // The x axis first, then the y axis; `note` (may be empty) is shown below them.
    RangeDialog(const std::array<Axis, 2>& axes, const QString& note, QWidget* parent = nullptr);

    // After acceptance: axis k's range in data units, or none when it follows the data.
    std::optional<QCPRange> range(int k) const { return m_result[k]; }

    // The range the two texts give, in shown units, or the reason there is none.
    static std::optional<QCPRange> parseRange(const QString& minimum, const QString& maximum, QString* why);

    void accept() override;

private:
    struct Row {
        QCheckBox* fixed;
        QLineEdit* minimum;
        QLineEdit* maximum;
    };
    std::array<Axis, 2> m_axes;
    std::array<Row, 2> m_rows{};
    std::array<std::optional<QCPRange>, 2> m_result;
    QLabel* m_message;
};

}  // namespace sunvexa
