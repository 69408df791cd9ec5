// The widget kit: a small set of widget classes that fix the application's look and a
// few behaviours once. The application style sheet selects widgets by class name, so
// every class here keeps exactly its name and lives outside any namespace.
#pragma once

#include <qcustomplot.h>

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QVector>
#include <functional>
#include <optional>

#include "ui/CurveNormaliser.h"

// A label that paints one image (a compiled-in resource) scaled to its size, keeping the
// aspect ratio, centred. A missing resource paints nothing.
class ImageLabel : public QLabel {
    Q_OBJECT
public:
    explicit ImageLabel(const QString& resourcePath, QWidget* parent = nullptr);
    const QPixmap& image() const { return m_pixmap; }

    // Where the image is drawn for a widget of the given size (offsets rounded down).
    QRect imageRect(const QSize& widgetSize) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_pixmap;
};

// The message log of every tab: read-only rich text; a clicked link opens in the system's
// handler (browser or file manager).
class MessageText : public QTextBrowser {
    Q_OBJECT
public:
    explicit MessageText(QWidget* parent = nullptr);

    // Appends "HH:MM: " and the text in a coloured span as a new paragraph. Colour codes:
    // "r"/"red", "g"/"green", "b"/"blue"; anything else is black. The text is not escaped.
    void addText(const QString& text, const QString& colour = QString());

    // The span colour (six upper-case hex digits) of a colour code.
    static QString colourHex(const QString& colour);
    // One line as addText builds it, for the given time.
    static QString formatLine(const QString& text, const QString& colour, const QTime& time);
};

class ResultText : public QTextEdit {
    Q_OBJECT
public:
    explicit ResultText(QWidget* parent = nullptr);
};

// The device label field: refuses the nine characters that cannot be in a file name,
// when typed and when pasted.
class SaveLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit SaveLineEdit(const QString& text = QString(), QWidget* parent = nullptr);

    static const QString& forbiddenCharacters();    // the nine characters, in order
    static bool isAcceptable(const QString& text);  // none of the nine in it
};

// A folder field with a folder action at its trailing end.
class DirectoryLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DirectoryLineEdit(const QString& text = QString(), QWidget* parent = nullptr);
    QAction* open;  // triggered: the panel's folder dialog
};

class RegularButton : public QPushButton {
    Q_OBJECT
public:
    explicit RegularButton(const QString& text = QString(), QWidget* parent = nullptr);
};

class BlueButton : public RegularButton {
    Q_OBJECT
public:
    explicit BlueButton(const QString& text = QString(), QWidget* parent = nullptr);
};

class GreenButton : public RegularButton {
    Q_OBJECT
public:
    explicit GreenButton(const QString& text = QString(), QWidget* parent = nullptr);
};

class RedButton : public RegularButton {
    Q_OBJECT
public:
    explicit RedButton(const QString& text = QString(), QWidget* parent = nullptr);
};

class RefreshButton : public BlueButton {
    Q_OBJECT
public:
    explicit RefreshButton(QWidget* parent = nullptr);
};

class DeleteButton : public RedButton {
    Q_OBJECT
public:
    explicit DeleteButton(QWidget* parent = nullptr);
};

// Current ranges: "Autorange", "200 mA" ... "20 μA" (index 0 to 5), index 0 selected.
class RangeComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit RangeComboBox(QWidget* parent = nullptr);
};

// Oversampling: "128" ... "32768" (index 0 to 8), index 5 ("4096") selected.
class OSRComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit OSRComboBox(QWidget* parent = nullptr);
};

class MinOneSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit MinOneSpinBox(int value = 1, QWidget* parent = nullptr);
};

// Voltages: -10.5 to 10.5, 2 decimals, step 0.01.
class VoltSpinBox : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit VoltSpinBox(double value = 0.0, QWidget* parent = nullptr);
    // Changes the limits (the value is clamped into them).
    void rangeChanged(double minimum, double maximum);
};

// Common look of the kit's plots: labelled bottom and left axes whose units carry an
// automatic SI prefix, boxed by plain top and right axes, grid at opacity 0.3. Axis texts
// are plain text, so rich-text units are shown with Unicode super- and subscripts
// ("A.cm<sup>-2</sup>" is drawn "A.cm⁻²").
//
// Every plot's context menu offers "Save image…" (PNG at twice the screen resolution,
// SVG or PDF, chosen by the file's suffix), "Copy data" (the curves as tab-separated
// columns for a spreadsheet), "Fix range…" and "Automatic range"; a normalisable plot also
// "Normalise" (its curves divided by their first value, with a dashed line at 0.8).
// A curve (QCPGraph) property: true when its points were measured from the highest x
// down (a reverse sweep); the plot keeps them sorted by x, "Copy data" in measuring order.
inline constexpr char MEASURED_DESCENDING[] = "measuredDescending";

class TavrinPlot : public QCustomPlot {
    Q_OBJECT
public:
    void setXLabel(const QString& label, const QString& unit = QString());
    void setYLabel(const QString& label, const QString& unit = QString());

    // A plot of a stack whose x scale the lowest plot shows: without its x tick labels and
    // label on screen. An exported image and the copied data carry them still.
    void setXScaleShown(bool shown);

    // Back to the plot as it was built: no curves, an empty legend, the initial axis
    // ranges (the previous run's view range is dropped). Replots through requestReplot.
    void clearPlot();
    // The initial axis ranges again (a fixed axis its fixed range), curves kept.
    void resetRanges();

    // The views show their data through showDataRanges (the data's ranges with their
    // margin); an axis the operator fixed keeps its range as points arrive, and a
    // normalised plot shows its normalised points' y range instead of `y`.
    void showDataRanges(const QCPRange& x, const QCPRange& y);
    // Fixes each axis at the range given; an axis given none follows the data again, at
    // once ("Automatic range" gives none to both). Fixing the x axis of a stack fixes the
    // stack's: their x axes move together.
    void fixRanges(std::optional<QCPRange> x, std::optional<QCPRange> y);
    std::optional<QCPRange> fixedRange(Qt::Orientation orientation) const;
    // The plots whose x axis moves with this one's (linkXAxes tells each of a stack).
    void shareXAxis(const QList<TavrinPlot*>& stack);

    // Offers "Normalise" in the context menu; while normalised the y axis is titled
    // `label` ("Normalised PCE"), without a unit.
    void setNormalisable(const QString& label);
    // Normalised or measured curves (a normalisable plot only). The y axis changes its
    // units, so a fixed y range is released.
    void setNormalised(bool on);
    // The curves' points arrive through the normaliser (add, clear), so that they keep
    // arriving normalised while the plot is.
    sunvexa::CurveNormaliser& normaliser() { return m_normaliser; }

    // Replots at most about 30 times a second however often it is called, and less often
    // as replots grow costly (a tenth of the interface thread at most): call it after
    // adding data instead of replot().
    void requestReplot();
    // The pause of the coalescing timer now, in ms.
    int replotInterval() const { return m_replotTimer.interval(); }
    static constexpr int kMinReplotMs = 33;
    static constexpr int kMaxReplotMs = 1000;

    // Axis text currently shown ("Current Density (mA.cm⁻²)").
    QString xAxisText() const;
    QString yAxisText() const;

    // The plot's name in file names: its value label without markup ("Jsc", "PCE").
    QString plotName() const;
    // Where "Save image…" first offers to save (a path without suffix); unset or empty:
    // the folder of the previous image, as "Plot".
    std::function<QString()> imageSuggestion;

    // The context menu: "Save image…" asks for a file and saves there, "Copy data" puts
    // dataText() on the clipboard, "Fix range…" opens the range dialog. The caller owns
    // the menu.
    QMenu* createContextMenu(QWidget* parent = nullptr);
    // Writes the plot as shown to `path`; the suffix picks the format: ".png" (twice the
    // widget's size in pixels), ".svg" or ".pdf". False for another suffix or a file that
    // cannot be written.
    bool saveImage(const QString& path);
    // Every curve as tab-separated text: a header row naming each column by curve, axis
    // and unit ("Pixel 1 Voltage (V)"), then one row per point index in measuring order;
    // each curve fills an x and a y column, a shorter curve leaves its cells empty. Values
    // are in the axis units, at full precision, with a point as decimal separator. While
    // normalised: the values shown, headed "Pixel 1 Normalised PCE"; a curve left out is
    // not copied.
    QString dataText() const;
    void copyData() const;

signals:
    // An axis went back to following the data: a view that stopped following it (the
    // operator zoomed) follows it again.
    void automaticRangeChosen();

protected:
    TavrinPlot(const QString& xLabel, const QString& xUnit, const QString& yLabel, const QString& yUnit,
               int labelPointSize, int tickPointSize, QWidget* parent);

private:
    struct AxisUnits {
        QString label;
        QString unit;
    };
    struct AxisText {
        QString text;         // "Current Density (mA.cm⁻²)"
        double factor = 1.0;  // of the SI prefix
    };
    // The y axis as shown: the normalised title while normalised.
    AxisUnits yUnits() const;
    AxisText axisText(const QCPAxis* axis, const AxisUnits& units) const;
    void updateAxisText(QCPAxis* axis, const AxisUnits& units);
    QCPRange automaticY() const;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void saveImageFromDialog();
    void fixRangeFromDialog();
    bool writeImage(const QString& path);

    AxisUnits m_x;
    AxisUnits m_y;
    QString m_normalisedLabel;  // empty: not normalisable
    sunvexa::CurveNormaliser m_normaliser;
    std::optional<QCPRange> m_fixedX;
    std::optional<QCPRange> m_fixedY;
    std::optional<QCPRange> m_dataX;  // the data's ranges last shown
    std::optional<QCPRange> m_dataY;
    QList<QPointer<TavrinPlot>> m_xStack;  // the others of its stack
    bool m_xScaleShown = true;
    int m_xPadding = 0;  // the x axis's padding while its scale is shown
    QCPRange m_initialX;
    QCPRange m_initialY;
    QTimer m_replotTimer;
    QElapsedTimer m_replotClock;  // of the replot under way
};

// The plot with a cursor read-out: coord_sig carries [x, y] in data coordinates of the
// pointer position, at most 60 times a second, only while the pointer is over the plot.
class SingleYPlot : public TavrinPlot {
    Q_OBJECT
public:
    explicit SingleYPlot(const QString& xLabel = QString(), const QString& xUnit = QString(),
                         const QString& yLabel = QString(), const QString& yUnit = QString(),
                         QWidget* parent = nullptr);

    static constexpr int kCoordInterval = 17;  // ms between handled moves (<= 60 per s)

signals:
    void coord_sig(QVector<double> coordinates);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void handleMouseMoved();

    QPoint m_lastPos;
    QTimer m_coordTimer;
};

// As SingleYPlot with smaller fonts and no cursor read-out.
class SmallSingleYPlot : public TavrinPlot {
    Q_OBJECT
public:
    explicit SmallSingleYPlot(const QString& xLabel = QString(), const QString& xUnit = QString(),
                              const QString& yLabel = QString(), const QString& yUnit = QString(),
                              QWidget* parent = nullptr);
};
