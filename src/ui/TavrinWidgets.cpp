/*
 * Implements the picture label, the message log, the input widgets and the plots of the interface.
 * The larger part of the logic is in TavrinPlot: a change of an axis range runs updateAxisText,
 * which chooses the SI prefix and passes its factor to the ticker that writes the tick labels. A
 * range fixed by the user wins over the automatic one, which comes from the normaliser, the last
 * data ranges or the initial range. requestReplot() gathers redraw requests on one timer, whose
 * pause adapts to the cost of drawing.
 */
#include "ui/TavrinWidgets.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSvgGenerator>
#include <QTextCursor>
#include <QTime>
#include <algorithm>
#include <cmath>

#include "base/NumberText.h"
#include "base/TextForms.h"
#include "ui/FileDialogs.h"
#include "ui/RangeDialog.h"

// ---------------------------------------------------------------------------------------
// ImageLabel

ImageLabel::ImageLabel(const QString& resourcePath, QWidget* parent)
    : QLabel(parent), m_pixmap(resourcePath) {
    setFrameShape(QFrame::StyledPanel);
}

// Largest centred rectangle with the picture's proportions: a 200 x 100 picture in a 300 x 300
// widget is enlarged to 300 x 150 and placed at (0, 75). Empty when there is no picture or no
// room, which paintEvent takes as nothing to draw.
QRect ImageLabel::imageRect(const QSize& widgetSize) const {
    if (m_pixmap.isNull() || widgetSize.isEmpty()) return {};
    const QSize scaled = m_pixmap.size().scaled(widgetSize, Qt::KeepAspectRatio);
    // Non-negative differences, so integer division rounds down.
    const int left = (widgetSize.width() - scaled.width()) / 2;
    const int top = (widgetSize.height() - scaled.height()) / 2;
    return {QPoint(left, top), scaled};
}

void ImageLabel::paintEvent(QPaintEvent*) {
    const QRect target = imageRect(size());
    if (target.isEmpty()) return;
    QPainter painter(this);
    // Scaled from the original pixmap at each paint, so repeated resizing does not add up blur.
    painter.drawPixmap(target.topLeft(),
                       m_pixmap.scaled(target.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// ---------------------------------------------------------------------------------------
// MessageText and ResultText

MessageText::MessageText(QWidget* parent) : QTextBrowser(parent) {
    setReadOnly(true);
    // Links (web pages, the log folder) go to the system's handler, never into the log.
    setOpenLinks(false);
    // The log link holds a bare folder path; the system handler needs it as a file URL.
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        QDesktopServices::openUrl(url.scheme().isEmpty() ? QUrl::fromLocalFile(url.path()) : url);
    });
}

// Returns the digits without "#", which formatLine puts in front. An unknown name gives black.
QString MessageText::colourHex(const QString& colour) {
    if (colour == QLatin1String("r") || colour == QLatin1String("red")) return QStringLiteral("AC1B2C");
    if (colour == QLatin1String("g") || colour == QLatin1String("green")) return QStringLiteral("009639");
    if (colour == QLatin1String("b") || colour == QLatin1String("blue")) return QStringLiteral("39499C");
    return QStringLiteral("000000");
}

// The text becomes part of an HTML fragment, so tags in it take effect. Only the text is coloured;
// the "09:05: " before it stays outside the span.
QString MessageText::formatLine(const QString& text, const QString& colour, const QTime& time) {
    return time.toString(QStringLiteral("HH:mm")) + QStringLiteral(": <span style='color:#") +
           colourHex(colour) + QStringLiteral("'>") + text + QStringLiteral("</span>");
}

void MessageText::addText(const QString& text, const QString& colour) {
    const QString line = formatLine(sunvexa::keepUnitsWithNumbers(text), colour, QTime::currentTime());
    // A cursor of its own, so the user's selection or click position does not decide where the
    // line lands.
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // The first message goes into the block an empty document already has; a new block would leave
    // a blank line above it.
    if (!document()->isEmpty()) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    // A clean character format, so the time prefix never inherits the previous colour.
    cursor.setCharFormat(QTextCharFormat());
    cursor.insertHtml(line);
    ensureCursorVisible();
    // Moves the widget's visible cursor as well, so the view follows the newest line.
    moveCursor(QTextCursor::End);
}

ResultText::ResultText(QWidget* parent) : QTextEdit(parent) { setReadOnly(true); }

// ---------------------------------------------------------------------------------------
// Line edits

const QString& SaveLineEdit::forbiddenCharacters() {
    // The validator pattern in the constructor spells out the same set; change both together.
    static const QString chars = QStringLiteral("\\/:*?\"<>|");
    return chars;
}

// Empty text passes. A line edit's validator does not check text given to setText() or to the
// constructor, whereas this works on any string.
bool SaveLineEdit::isAcceptable(const QString& text) {
    for (const QChar c : forbiddenCharacters())
        if (text.contains(c)) return false;
    return true;
}

SaveLineEdit::SaveLineEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    // Typed and pasted text both pass the validator; an insertion that would make the
    // text invalid is dropped.
    setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\\\/:*?\"<>|]*")), this));
    QStringList shown;
    for (const QChar c : forbiddenCharacters()) shown << QString(c);
    setToolTip(QStringLiteral("Cannot contain any of the following:\n") + shown.join(QLatin1Char(' ')));
}

DirectoryLineEdit::DirectoryLineEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    // Nothing is connected to the action here; whoever uses the widget connects to `open`.
    open = addAction(QIcon(QStringLiteral(":/directory-icon")), QLineEdit::TrailingPosition);
}

// ---------------------------------------------------------------------------------------
// Buttons

RegularButton::RegularButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setCursor(Qt::PointingHandCursor);
}

BlueButton::BlueButton(const QString& text, QWidget* parent) : RegularButton(text, parent) {}
GreenButton::GreenButton(const QString& text, QWidget* parent) : RegularButton(text, parent) {}
RedButton::RedButton(const QString& text, QWidget* parent) : RegularButton(text, parent) {}

RefreshButton::RefreshButton(QWidget* parent) : BlueButton(QString(), parent) {
    setIcon(QIcon(QStringLiteral(":/refresh-icon")));
    setIconSize(QSize(15, 15));
}

DeleteButton::DeleteButton(QWidget* parent) : RedButton(QString(), parent) {
    setIcon(QIcon(QStringLiteral(":/delete-icon")));
    setIconSize(QSize(15, 15));
    setToolTip(QStringLiteral("Delete the currently selected option"));
}

// ---------------------------------------------------------------------------------------
// Combo and spin boxes

RangeComboBox::RangeComboBox(QWidget* parent) : QComboBox(parent) {
    // Autorange comes first, then the ranges from largest to smallest; code that goes by index
    // depends on this order.
    addItems({QStringLiteral("Autorange"), QStringLiteral("200 mA"), QStringLiteral("20 mA"),
              QStringLiteral("2000 \u03BCA"), QStringLiteral("200 \u03BCA"), QStringLiteral("20 \u03BCA")});
    setCurrentIndex(0);
}

OSRComboBox::OSRComboBox(QWidget* parent) : QComboBox(parent) {
    // Doubles from 128 (k = 0) to 32768 (k = 8); index 5, the starting choice, is 128 * 32 = 4096.
    for (int k = 0; k <= 8; ++k) addItem(QString::number(128 << k));
    setCurrentIndex(5);
}

MinOneSpinBox::MinOneSpinBox(int value, QWidget* parent) : QSpinBox(parent) {
    // The range must come before the value: a spin box starts with 0 to 99 and would cut a value
    // of 150 down to 99.
    setRange(1, 200);
    setValue(value);
}

VoltSpinBox::VoltSpinBox(double value, QWidget* parent) : QDoubleSpinBox(parent) {
    // Set before the value, as the default range starts at 0 and would turn -1 V into 0.
    setRange(-10.5, 10.5);
    setDecimals(2);
    setSingleStep(0.01);
    setValue(value);
}

// A value outside the new limits is moved to the nearest one, with the usual valueChanged signal:
// 5 becomes 2 when the limits change to 0 and 2.
void VoltSpinBox::rangeChanged(double minimum, double maximum) { setRange(minimum, maximum); }

// ---------------------------------------------------------------------------------------
// Plots

namespace {

// Tick labels divided by the axis's SI prefix factor; tick placement is left to the
// default ticker, which is scale-invariant.
class SiAxisTicker : public QCPAxisTicker {
public:
    // Data value of one shown unit, kept up to date by updateAxisText: with 0.001 a tick at 0.005
    // is labelled 5.
    double factor = 1.0;

protected:
    QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override {
        double v = tick / factor;
        if (v == 0.0) v = 0.0;  // no "-0"
        return locale.toString(v, formatChar.toLatin1(), precision);
    }
};

void styleAxis(QCPAxis* axis, int labelPointSize, int tickPointSize) {
    QFont labelFont = axis->labelFont();
    labelFont.setPointSize(labelPointSize);
    axis->setLabelFont(labelFont);
    QFont tickFont = axis->tickLabelFont();
    tickFont.setPointSize(tickPointSize);
    axis->setTickLabelFont(tickFont);
    axis->setTickLabelPadding(5);
    // Each axis gets a ticker of its own, because the factor belongs to one axis and a shared
    // ticker would scale both alike.
    axis->setTicker(QSharedPointer<QCPAxisTicker>(new SiAxisTicker));
    QPen gridPen(QColor(0, 0, 0, qRound(0.3 * 255)));
    gridPen.setStyle(Qt::SolidLine);
    axis->grid()->setPen(gridPen);
    axis->grid()->setVisible(true);
}

// Leaves just the axis line, which closes the box on the top and right sides.
void frameAxis(QCPAxis* axis) {
    axis->setVisible(true);
    axis->setTicks(false);
    axis->setTickLabels(false);
    axis->grid()->setVisible(false);
}

}  // namespace

// The order of the steps matters: styleAxis installs the tickers before updateAxisText first looks
// for them, and the starting ranges and padding are recorded before anything changes them, since
// resetRanges and setXScaleShown go back to them.
TavrinPlot::TavrinPlot(const QString& xLabel, const QString& xUnit, const QString& yLabel,
                       const QString& yUnit, int labelPointSize, int tickPointSize, QWidget* parent)
    : QCustomPlot(parent), m_x{xLabel, xUnit}, m_y{yLabel, yUnit}, m_normaliser(this) {
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    styleAxis(xAxis, labelPointSize, tickPointSize);
    styleAxis(yAxis, labelPointSize, tickPointSize);
    frameAxis(xAxis2);
    frameAxis(yAxis2);
    // The frame axes follow the data axes so the box stays aligned with the grid.
    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), xAxis2,
            qOverload<const QCPRange&>(&QCPAxis::setRange));
    connect(yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), yAxis2,
            qOverload<const QCPRange&>(&QCPAxis::setRange));
    // The lambdas read m_x and yUnits() at each call, so a later change of label, unit or
    // normalisation needs no new connection.
    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this] { updateAxisText(xAxis, m_x); });
    connect(yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this] { updateAxisText(yAxis, yUnits()); });
    updateAxisText(xAxis, m_x);
    updateAxisText(yAxis, yUnits());
    m_xPadding = xAxis->padding();
    m_initialX = xAxis->range();
    m_initialY = yAxis->range();

    m_replotTimer.setSingleShot(true);
    m_replotTimer.setInterval(kMinReplotMs);
    connect(&m_replotTimer, &QTimer::timeout, this, [this] { replot(QCustomPlot::rpQueuedReplot); });
    // Replots take at most about a tenth of the interface thread: the pause before the
    // next coalesced one is ten times what the last one cost (a curve of a long run costs
    // more to draw), never under 33 ms nor over 1 s.
    connect(this, &QCustomPlot::beforeReplot, this, [this] {
        // Started here and read in afterReplot, so the time covers exactly one drawing.
        m_replotClock.start();
        // A view may have removed curves the note still names.
        if (m_normaliser.isOn()) m_normaliser.updateNote();
    });
    connect(this, &QCustomPlot::afterReplot, this, [this] {
        const qint64 cost = m_replotClock.isValid() ? m_replotClock.elapsed() : 0;
        // A drawing of 20 ms gives a pause of 200 ms; one of 2 ms gives the minimum of 33 ms, and
        // one of 150 ms the maximum of 1 s.
        m_replotTimer.setInterval(int(std::clamp<qint64>(10 * cost, kMinReplotMs, kMaxReplotMs)));
    });
}

void TavrinPlot::setXScaleShown(bool shown) {
    // The padding is saved only on the step from shown to hidden. Saving it on a second hiding
    // call would store the 0 set below and lose the real value.
    if (m_xScaleShown && !shown) m_xPadding = xAxis->padding();
    // Must be set before updateAxisText runs, which leaves the x label alone while the scale
    // counts as hidden.
    m_xScaleShown = shown;
    xAxis->setTickLabels(shown);
    xAxis->setPadding(shown ? m_xPadding : 0);
    if (shown)
        updateAxisText(xAxis, m_x);
    else
        xAxis->setLabel(QString());
}

void TavrinPlot::setXLabel(const QString& label, const QString& unit) {
    m_x = {label, unit};
    updateAxisText(xAxis, m_x);
}

// While the plot is normalised the new label is only stored; it appears once normalising is
// switched off.
void TavrinPlot::setYLabel(const QString& label, const QString& unit) {
    m_y = {label, unit};
    updateAxisText(yAxis, yUnits());
}

// Removes the curves but keeps ranges the user has fixed: resetRanges prefers them to the initial
// ones.
void TavrinPlot::clearPlot() {
    clearGraphs();
    m_normaliser.forgetCurves();
    m_normaliser.updateNote();
    legend->clearItems();
    resetRanges();
}

void TavrinPlot::resetRanges() {
    // Forgotten first, so that automaticY() below cannot fall back on the ranges of the old data.
    m_dataX.reset();
    m_dataY.reset();
    xAxis->setRange(m_fixedX.value_or(m_initialX));
    yAxis->setRange(m_fixedY.value_or(automaticY()));
    requestReplot();
}

// Knows nothing of a fixed range; callers look at m_fixedY first.
QCPRange TavrinPlot::automaticY() const {
    if (m_normaliser.isOn()) return m_normaliser.yRange();
    return m_dataY.value_or(m_initialY);
}

void TavrinPlot::showDataRanges(const QCPRange& x, const QCPRange& y) {
    // Stored even for a fixed axis, so that releasing it later returns to the current data instead
    // of the initial range. No redraw is requested here.
    m_dataX = x;
    m_dataY = y;
    if (!m_fixedX) xAxis->setRange(x);
    if (!m_fixedY) yAxis->setRange(automaticY());
}

void TavrinPlot::fixRanges(std::optional<QCPRange> x, std::optional<QCPRange> y) {
    // The stack's x axes move together, so they are fixed or follow the data together.
    m_fixedX = x;
    for (TavrinPlot* other : qAsConst(m_xStack))
        if (other) other->m_fixedX = x;
    m_fixedY = y;
    // Without a fixed range the axis returns to the last data range, or to the initial one if no
    // data has been shown.
    xAxis->setRange(x.value_or(m_dataX.value_or(m_initialX)));
    yAxis->setRange(y.value_or(automaticY()));
    // Sent after both ranges are set, and also when only one of the two axes is left to the data.
    if (!x || !y) emit automaticRangeChosen();
    requestReplot();
}

std::optional<QCPRange> TavrinPlot::fixedRange(Qt::Orientation orientation) const {
    return orientation == Qt::Horizontal ? m_fixedX : m_fixedY;
}

// Replaces the earlier stack and leaves this plot out of its own list. The link is one-way: for
// fixRanges to reach the whole stack from any plot, each plot needs its own call.
void TavrinPlot::shareXAxis(const QList<TavrinPlot*>& stack) {
    m_xStack.clear();
    for (TavrinPlot* plot : stack)
        if (plot != this) m_xStack << plot;
}

// An empty label means the plot cannot be normalised: setNormalised then does nothing and the
// context menu has no such entry.
void TavrinPlot::setNormalisable(const QString& label) { m_normalisedLabel = label; }

void TavrinPlot::setNormalised(bool on) {
    if (m_normalisedLabel.isEmpty() || on == m_normaliser.isOn()) return;
    // Comes first, since yUnits() and automaticY() below both ask the normaliser whether it is on.
    m_normaliser.setOn(on);
    updateAxisText(yAxis, yUnits());
    // A y range fixed in the other units means nothing now.
    m_fixedY.reset();
    yAxis->setRange(automaticY());
    requestReplot();
}

// The normalised axis has no unit, so axisText gives it plain numbers without a prefix.
TavrinPlot::AxisUnits TavrinPlot::yUnits() const {
    if (m_normaliser.isOn()) return {m_normalisedLabel, QString()};
    return m_y;
}

void TavrinPlot::requestReplot() {
    // A running timer is not restarted, so a steady stream of requests cannot keep pushing the
    // redraw back; requests made meanwhile share the one to come.
    if (!m_replotTimer.isActive()) m_replotTimer.start();
}

// The current y label without its tags: "J<sub>sc</sub>" becomes "Jsc". It changes when the plot
// is normalised.
QString TavrinPlot::plotName() const {
    return QString(yUnits().label).remove(QRegularExpression(QStringLiteral("<[^>]*>"))).trimmed();
}

QString TavrinPlot::xAxisText() const { return xAxis->label(); }
QString TavrinPlot::yAxisText() const { return yAxis->label(); }

TavrinPlot::AxisText TavrinPlot::axisText(const QCPAxis* axis, const AxisUnits& units) const {
    sunvexa::SiPrefix prefix;
    // Without a unit the axis shows plain numbers, as there is nothing to prefix.
    if (!units.unit.isEmpty()) {
        const QCPRange range = axis->range();
        // The end farther from zero decides: a range of -0.02 to 0.005 takes the prefix for 0.02.
        prefix = sunvexa::siPrefix(std::max(std::abs(range.lower), std::abs(range.upper)));
    }
    const QString label = sunvexa::richToPlainText(units.label);
    QString text = label;
    if (!units.unit.isEmpty()) {
        const QString unit = prefix.symbol + sunvexa::richToPlainText(units.unit);
        // Label "Current" with unit "A" and the prefix "m" reads "Current (mA)"; with no label it
        // is just "mA".
        text = label.isEmpty() ? unit : label + QStringLiteral(" (") + unit + QLatin1Char(')');
    }
    return {text, prefix.factor()};
}

// Runs at each range change, so dragging or zooming can switch the prefix. The factor and the text
// come from one axisText call and therefore agree.
void TavrinPlot::updateAxisText(QCPAxis* axis, const AxisUnits& units) {
    const AxisText shown = axisText(axis, units);
    // Done before the return below, so a plot with a hidden x scale has the right factor as well.
    // An axis given another kind of ticker is skipped.
    if (auto ticker = axis->ticker().dynamicCast<SiAxisTicker>()) ticker->factor = shown.factor;
    if (axis == xAxis && !m_xScaleShown) return;  // the stack's lowest plot shows it
    if (axis->label() != shown.text) axis->setLabel(shown.text);
}

// Only builds the menu; showing it and disposing of it are up to the caller.
QMenu* TavrinPlot::createContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Save image\u2026"), this, &TavrinPlot::saveImageFromDialog);
    menu->addAction(QStringLiteral("Copy data"), this, &TavrinPlot::copyData);
    menu->addSeparator();
    menu->addAction(QStringLiteral("Fix range\u2026"), this, &TavrinPlot::fixRangeFromDialog);
    menu->addAction(QStringLiteral("Automatic range"), this,
                    [this] { fixRanges(std::nullopt, std::nullopt); });
    if (!m_normalisedLabel.isEmpty()) {
        QAction* normalise = menu->addAction(QStringLiteral("Normalise"));
        normalise->setCheckable(true);
        // Ticked before the signal is connected, so building the menu does not call setNormalised.
        normalise->setChecked(m_normaliser.isOn());
        connect(normalise, &QAction::toggled, this, &TavrinPlot::setNormalised);
    }
    return menu;
}

// Range and factor are copied when the dialog opens. Points arriving while it is open may change
// the axis prefix, but the typed numbers keep the units the dialog shows.
void TavrinPlot::fixRangeFromDialog() {
    const auto axis = [this](const QCPAxis* a, const AxisUnits& units, bool fixed) {
        const AxisText shown = axisText(a, units);
        return sunvexa::RangeDialog::Axis{shown.text, shown.factor, a->range(), fixed};
    };
    const QString note =
        m_xStack.isEmpty()
            ? QString()
            : QStringLiteral("The plots stacked with this one share its x axis: fixing it fixes theirs too.");
    sunvexa::RangeDialog dialog(
        {axis(xAxis, m_x, m_fixedX.has_value()), axis(yAxis, yUnits(), m_fixedY.has_value())}, note, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // The ranges come back in data units and go in unconverted; an unticked axis arrives as none
    // and follows the data again.
    fixRanges(dialog.range(0), dialog.range(1));
}

void TavrinPlot::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createContextMenu(this);
    // popup() returns at once, so the menu has to outlive this function and deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

void TavrinPlot::saveImageFromDialog() {
    // imageSuggestion is optional; without one the dialog gets an empty suggestion.
    const QString path = sunvexa::imageFileFromDialog(this, imageSuggestion ? imageSuggestion() : QString());
    if (path.isEmpty()) return;
    if (!saveImage(path))
        QMessageBox::warning(this, QStringLiteral("Save Image"),
                             QStringLiteral("The image could not be written to %1.").arg(path));
}

bool TavrinPlot::saveImage(const QString& path) {
    // An image stands alone: a plot of a stack shows its own x scale in it.
    const bool hiddenScale = !m_xScaleShown;
    if (hiddenScale) setXScaleShown(true);
    const bool written = writeImage(path);
    if (hiddenScale) {
        setXScaleShown(false);
        // setXScaleShown requests no redraw itself, so this brings the screen back in line with
        // the hidden scale.
        replot(QCustomPlot::rpQueuedReplot);
    }
    return written;
}

// The file suffix chooses the format, in upper or lower case. Another suffix writes nothing and
// returns false.
bool TavrinPlot::writeImage(const QString& path) {
    // A plot that was never laid out has no useful size of its own.
    const int w = width() > 50 ? width() : 800;
    const int h = height() > 50 ? height() : 600;
    const QString suffix = QFileInfo(path).suffix().toLower();
    bool written = false;
    if (suffix == QLatin1String("png")) {
        // The scale of 2 doubles the pixels, not the layout: an 800 x 600 plot gives an image of
        // 1600 x 1200.
        written = savePng(path, w, h, 2.0);
    } else if (suffix == QLatin1String("pdf")) {
        written = savePdf(path, w, h);
    } else if (suffix == QLatin1String("svg")) {
        QSvgGenerator generator;
        generator.setFileName(path);
        generator.setSize(QSize(w, h));
        generator.setViewBox(QRect(0, 0, w, h));
        QCPPainter painter;
        if (painter.begin(&generator)) {
            // Cosmetic pens stay one device pixel wide whatever the viewer's zoom.
            painter.setMode(QCPPainter::pmVectorized);
            painter.setMode(QCPPainter::pmNoCaching);
            toPainter(&painter, w, h);
            // The painter has to be ended before the size check below, because the SVG file is
            // completed at this point.
            written = painter.end();
        }
    }
    // The generators report few failures themselves; an empty or missing file is one.
    return written && QFileInfo(path).size() > 0;
}

// Tab-separated text with two columns per curve, x then y. Numbers are in data units, so the
// headings carry the plain unit without the SI prefix the axis may show.
QString TavrinPlot::dataText() const {
    const auto heading = [](const QString& curve, const AxisUnits& axis) {
        QString text = curve + QLatin1Char(' ') + sunvexa::richToPlainText(axis.label);
        if (!axis.unit.isEmpty())
            text += QStringLiteral(" (") + sunvexa::richToPlainText(axis.unit) + QLatin1Char(')');
        return text.trimmed();
    };
    QStringList header;
    int rows = 0;
    // The curves as shown: a curve left out of a normalised plot is not copied.
    QList<const QCPGraph*> shown;
    for (int i = 0; i < graphCount(); ++i) {
        const QCPGraph* g = graph(i);
        if (m_normaliser.isLeftOut(g)) continue;
        // Unnamed curves are numbered by their place in the plot, so "Curve 3" keeps its name when
        // curve 2 is left out.
        const QString name = g->name().isEmpty() ? QStringLiteral("Curve %1").arg(i + 1) : g->name();
        header << heading(name, m_x) << heading(name, yUnits());
        rows = std::max(rows, g->dataCount());
        shown << g;
    }
    if (header.isEmpty()) return QString();
    QString text = header.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (int r = 0; r < rows; ++r) {
        QStringList cells;
        for (const QCPGraph* g : shown) {
            if (r < g->dataCount()) {
                const bool descending = g->property(MEASURED_DESCENDING).toBool();
                const QCPGraphData& point =
                    *(g->data()->constBegin() + (descending ? g->dataCount() - 1 - r : r));
                cells << sunvexa::text::formatDouble(point.key) << sunvexa::text::formatDouble(point.value);
            } else {
                // A shorter curve is filled up with blank cells, so the columns of the curves
                // after it stay aligned.
                cells << QString() << QString();
            }
        }
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

void TavrinPlot::copyData() const { QGuiApplication::clipboard()->setText(dataText()); }

SingleYPlot::SingleYPlot(const QString& xLabel, const QString& xUnit, const QString& yLabel,
                         const QString& yUnit, QWidget* parent)
    : TavrinPlot(xLabel, xUnit, yLabel, yUnit, 14, 12, parent) {
    // Without tracking, move events would arrive only while a mouse button is held.
    setMouseTracking(true);
    // Only the latest pointer position is handled, once per interval.
    m_coordTimer.setSingleShot(true);
    m_coordTimer.setInterval(kCoordInterval);
    connect(&m_coordTimer, &QTimer::timeout, this, &SingleYPlot::handleMouseMoved);
}

void SingleYPlot::mouseMoveEvent(QMouseEvent* event) {
    // The base class handles dragging the ranges, so it must still get the event.
    QCustomPlot::mouseMoveEvent(event);
    m_lastPos = event->pos();
    // Started only when idle: moves during the interval just overwrite m_lastPos, and the last of
    // them is reported.
    if (!m_coordTimer.isActive()) m_coordTimer.start();
}

void SingleYPlot::handleMouseMoved() {
    const QPoint p = m_lastPos;
    // The outer rectangle includes the margins with the tick labels, so a position there is
    // reported too, with coordinates beyond the axis ranges.
    if (!axisRect()->outerRect().contains(p)) return;
    // The coordinates are in data units: a pointer at 5 on an axis shown in mA sends 0.005.
    emit coord_sig({xAxis->pixelToCoord(p.x()), yAxis->pixelToCoord(p.y())});
}

// Differs from SingleYPlot in its smaller type and in not reporting the pointer position.
SmallSingleYPlot::SmallSingleYPlot(const QString& xLabel, const QString& xUnit, const QString& yLabel,
                                   const QString& yUnit, QWidget* parent)
    : TavrinPlot(xLabel, xUnit, yLabel, yUnit, 10, 10, parent) {}
