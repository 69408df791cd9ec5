// Widget kit: message log, save-label field, volt box, logo label, plot read-out, axis
// units and export, the colour helper and units kept with their numbers in the log
// (the number texts themselves are tested in tests/base).
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QTime>
#include <QtTest>
#include <cmath>
#include <limits>

#include "base/NumberText.h"
#include "ui/PlotHelpers.h"
#include "ui/TavrinWidgets.h"

// Takes the place of the system's file opener. QDesktopServices finds the slot by its name at run
// time, so Q_OBJECT must stay and the slot must keep both the name given to setUrlHandler and its
// single QUrl argument; a mismatch still compiles.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void handle(const QUrl& url) { urls << url; }
};

// Qt Test runs the private slots in the order declared here. A slot ending in _data isn't a test
// itself: it fills the table for the test of the same name, which then runs once per row. Widgets
// live inside the test that uses them, but the clipboard and the URL handler belong to the whole
// process, so a test sets them itself before relying on them.
class TestWidgetKit : public QObject {
    Q_OBJECT

private slots:
    void messageColours_data();
    void messageColours();
    void messageLinesAndTime();
    void messageLinkOpensExternally();
    void saveLineEditRefusesForbiddenCharacters();
    void voltSpinBoxLimits();
    void imageLabelKeepsAspectAndCentres_data();
    void imageLabelKeepsAspectAndCentres();
    void imageLabelPaintsOnlyTheImage();
    void imageLabelMissingResource();
    void plotAxisShowsSiPrefixedUnits();
    void plotCoordinatesCoalescedAndInsideOnly();
    void plotReplotsLessOftenAsTheyGrowCostly();
    void plotMenuCopiesCurvesAsColumns();
    void plotSavesImages_data();
    void plotSavesImages();
    void plotSaveImageThroughTheDialog();
    void indexedColours();
    void unitsStayWithTheirNumbers_data();
    void unitsStayWithTheirNumbers();
};

// A code counts as a whole word and by its exact case: the letter and the full word of a colour
// give the same hex value, while an unknown word, the empty code and a capital letter fall back to
// black.
void TestWidgetKit::messageColours_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("hex");
    QTest::newRow("r") << "r"
                       << "AC1B2C";
    QTest::newRow("red") << "red"
                         << "AC1B2C";
    QTest::newRow("g") << "g"
                       << "009639";
    QTest::newRow("green") << "green"
                           << "009639";
    QTest::newRow("b") << "b"
                       << "39499C";
    QTest::newRow("blue") << "blue"
                          << "39499C";
    QTest::newRow("yellow") << "yellow"
                            << "000000";
    QTest::newRow("none") << ""
                          << "000000";
    QTest::newRow("capital R is unknown") << "R"
                                          << "000000";
}

void TestWidgetKit::messageColours() {
    QFETCH(QString, code);
    QFETCH(QString, hex);
    // The seconds are dropped, not rounded: 09:03:59 still reads 09:03, and the hour is padded to
    // two digits.
    QCOMPARE(MessageText::formatLine(QStringLiteral("Done"), code, QTime(9, 3, 59)),
             QStringLiteral("09:03: <span style='color:#%1'>Done</span>").arg(hex));
}

void TestWidgetKit::messageLinesAndTime() {
    MessageText log;
    // The minute can turn while the lines are being added, so the clock is read on both sides and
    // the prefix may match either reading. The prefix is seven characters long, final blank
    // included, hence left(7) below.
    const QTime before = QTime::currentTime();
    log.addText(QStringLiteral("Failed <b>badly</b>"), QStringLiteral("r"));
    log.addText(QStringLiteral("Ready"));
    const QTime after = QTime::currentTime();

    QTextDocument* doc = log.document();
    QCOMPARE(doc->blockCount(), 2);
    const QString first = doc->firstBlock().text();
    const QString second = doc->lastBlock().text();
    // Markup inside a message is rendered, not shown.
    QVERIFY(first.endsWith(QStringLiteral(": Failed badly")));
    QVERIFY(second.endsWith(QStringLiteral(": Ready")));
    const QStringList accepted = {before.toString("HH:mm: "), after.toString("HH:mm: ")};
    QVERIFY2(accepted.contains(second.left(7)), qPrintable(second));
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d: ").match(first).hasMatch());

    // Message text takes the span colour; the next line's prefix does not inherit it.
    auto colourAt = [doc](const QTextBlock& block, int offset) {
        // A cursor reports the format of the character before it, so the extra 1 makes `offset`
        // name the character itself. Without it, offset 0 would ask about the position before the
        // block's first character.
        QTextCursor c(doc);
        c.setPosition(block.position() + offset + 1);
        return c.charFormat().foreground().color();
    };
    // The time prefix fills offsets 0 to 6, so offset 8 is the second character of the message and
    // offset 0 the first digit of the hour.
    QCOMPARE(colourAt(doc->firstBlock(), 8), QColor(0xAC, 0x1B, 0x2C));
    QCOMPARE(colourAt(doc->lastBlock(), 0), QColor(Qt::black));
    QCOMPARE(colourAt(doc->lastBlock(), 8), QColor(Qt::black));
    QVERIFY(log.isReadOnly());
}

void TestWidgetKit::messageLinkOpensExternally() {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "handle");
    MessageText log;
    log.addText(QStringLiteral("See the <a href='file:///tmp'>log file</a>"));
    const QUrl url(QStringLiteral("file:///tmp"));
    // Emitting the signal by hand replaces a real click, so the log needs neither to be shown nor
    // to have its link located on screen.
    emit log.anchorClicked(url);
    // The log link carries a bare folder path; it opens as that folder's file URL.
    emit log.anchorClicked(QUrl(QStringLiteral("/tmp")));
    // This comes before the checks because a failed QCOMPARE leaves the function at once, which
    // would skip the call and keep file URLs going to this test's catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(catcher.urls, (QList<QUrl>{url, url}));
    // The log keeps its text instead of navigating to the link.
    QVERIFY(log.toPlainText().contains(QStringLiteral("log file")));
}

void TestWidgetKit::saveLineEditRefusesForbiddenCharacters() {
    SaveLineEdit edit(QStringLiteral("Device 1"));
    QCOMPARE(edit.toolTip(), QStringLiteral("Cannot contain any of the following:\n\\ / : * ? \" < > |"));
    // The characters come from the widget's own list, so one added there is typed here as well.
    // The text is compared after each key, which shows which character slipped through. The
    // tooltip above is spelled out and has to be changed by hand.
    for (const QChar c : SaveLineEdit::forbiddenCharacters()) {
        QTest::keyClicks(&edit, QString(c));
        QCOMPARE(edit.text(), QStringLiteral("Device 1"));
    }
    QTest::keyClicks(&edit, QStringLiteral("_a-b.c"));
    QCOMPARE(edit.text(), QStringLiteral("Device 1_a-b.c"));

    edit.setText(QStringLiteral("cell"));
    edit.setCursorPosition(4);
    // One forbidden character refuses the whole paste: the slash keeps the blank and the dots out
    // too, so the text stays "cell" instead of becoming "cell ..x".
    QApplication::clipboard()->setText(QStringLiteral(" ../x"));
    edit.paste();
    QCOMPARE(edit.text(), QStringLiteral("cell"));
    QApplication::clipboard()->setText(QStringLiteral(" 7 (b)"));
    edit.paste();
    QCOMPARE(edit.text(), QStringLiteral("cell 7 (b)"));

    QVERIFY(SaveLineEdit::isAcceptable(QStringLiteral("Device 1")));
    QVERIFY(!SaveLineEdit::isAcceptable(QStringLiteral("a|b")));
}

void TestWidgetKit::voltSpinBoxLimits() {
    VoltSpinBox box;
    QCOMPARE(box.value(), 0.0);
    // Values beyond the limits are clamped to 10.5 or -10.5, not ignored. Further down, 1.234
    // shows that the stored value itself is rounded to two decimals, not just the text on display.
    box.setValue(11.0);
    QCOMPARE(box.value(), 10.5);
    box.setValue(-20.0);
    QCOMPARE(box.value(), -10.5);
    box.setValue(1.234);
    QCOMPARE(box.value(), 1.23);
    // The decimal sign depends on the machine's locale, so the expected text is built with the
    // same locale instead of being written as "1.23".
    QCOMPARE(box.text(), QLocale().toString(1.23, 'f', 2));
    // Narrowing the range pulls the current value along: 1.23 lies above the new maximum and
    // becomes 1.0.
    box.rangeChanged(-1.0, 1.0);
    QCOMPARE(box.value(), 1.0);
    QCOMPARE(box.minimum(), -1.0);
    QCOMPARE(VoltSpinBox(2.5).value(), 2.5);
}

namespace {
// Returns the path of a one-colour PNG. The file goes away with the caller's QTemporaryDir, so
// that has to outlive each read of the path. PNG is lossless, which lets the painting test compare
// exact colours.
QString writeImage(const QTemporaryDir& dir, int w, int h, const QColor& colour) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(QStringLiteral("logo.png"));
    image.save(path);
    return path;
}
}  // namespace

void TestWidgetKit::imageLabelKeepsAspectAndCentres_data() {
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<QRect>("expected");
    // The image is 200 x 100, so the drawn rectangle stays twice as wide as high. Here the height
    // is the limit: 200 x 100 fits and leaves (1000 - 200) / 2 = 400 on the left. At width 301 the
    // margin of 50.5 becomes 50. In the tall case the width is the limit: 100 x 50, with (401 -
    // 50) / 2 = 175.5 cut to 175 above.
    QTest::newRow("wide and low") << QSize(1000, 100) << QRect(400, 0, 200, 100);
    QTest::newRow("odd margin rounds down") << QSize(301, 100) << QRect(50, 0, 200, 100);
    QTest::newRow("tall") << QSize(100, 401) << QRect(0, 175, 100, 50);
    QTest::newRow("larger") << QSize(800, 800) << QRect(0, 200, 800, 400);
}

void TestWidgetKit::imageLabelKeepsAspectAndCentres() {
    QFETCH(QSize, widget);
    QFETCH(QRect, expected);
    QTemporaryDir dir;
    ImageLabel label(writeImage(dir, 200, 100, Qt::red));
    // The size is passed in, so the geometry can be checked without resizing or showing the label.
    QCOMPARE(label.imageRect(widget), expected);
    QCOMPARE(label.frameShape(), QFrame::StyledPanel);
}

void TestWidgetKit::imageLabelPaintsOnlyTheImage() {
    QTemporaryDir dir;
    ImageLabel label(writeImage(dir, 200, 100, Qt::red));
    // A white background makes whatever the image doesn't cover differ clearly from its red.
    label.setStyleSheet(QStringLiteral("background: white"));
    label.setAutoFillBackground(true);
    label.resize(1000, 100);
    const QImage shot = label.grab().toImage();
    // The image spans x = 400 to 599. The samples are its centre, a pixel just inside its left
    // edge, and one on either side a few pixels clear of it.
    QCOMPARE(QColor(shot.pixel(500, 50)), QColor(Qt::red));
    QCOMPARE(QColor(shot.pixel(401, 50)), QColor(Qt::red));
    QVERIFY(QColor(shot.pixel(395, 50)) != QColor(Qt::red));
    QVERIFY(QColor(shot.pixel(605, 50)) != QColor(Qt::red));
}

void TestWidgetKit::imageLabelMissingResource() {
    ImageLabel label(QStringLiteral(":/no-such-image"));
    QVERIFY(label.image().isNull());
    label.resize(100, 50);
    // A resource that can't be loaded gives an empty rectangle even when the label has a size, so
    // a caller can test the rectangle before using it.
    QVERIFY(label.imageRect(label.size()).isEmpty());
    label.grab();  // paints without the image, without failing
}

void TestWidgetKit::plotAxisShowsSiPrefixedUnits() {
    SingleYPlot plot(QStringLiteral("Voltage"), QStringLiteral("V"), QStringLiteral("Current Density"),
                     QStringLiteral("A.cm<sup>-2</sup>"));
    plot.resize(500, 400);
    // The larger end of a range decides its prefix. 0.6 is below 1, so this axis reads in mV, and
    // 0.025 puts the other in mA, where the tick at -0.02 is labelled "-20". An upper end of 1.5
    // brings back plain volts further down.
    plot.xAxis->setRange(-0.2, 0.6);
    plot.yAxis->setRange(-0.025, 0.005);
    // QCustomPlot works out ticks and their labels while replotting, so they are read after this
    // call; before it they would belong to the earlier range.
    plot.replot();
    QCOMPARE(plot.xAxisText(), QStringLiteral("Voltage (mV)"));
    QCOMPARE(plot.yAxisText(), QString::fromUtf8("Current Density (mA.cm⁻²)"));
    const QVector<QString> yLabels = plot.yAxis->tickVectorLabels();
    QVERIFY2(yLabels.contains(QStringLiteral("-20")), qPrintable(QStringList(yLabels.toList()).join(',')));
    QVERIFY(yLabels.contains(QStringLiteral("0")));

    plot.xAxis->setRange(0, 1.5);
    plot.replot();
    QCOMPARE(plot.xAxisText(), QStringLiteral("Voltage (V)"));
    QVERIFY(plot.xAxis->tickVectorLabels().contains(QStringLiteral("1")));

    // Without a unit there is nothing to prefix.
    SmallSingleYPlot small(QStringLiteral("Time"), QString(), QStringLiteral("Power"), QStringLiteral("W"));
    small.xAxis->setRange(0, 0.001);
    QCOMPARE(small.xAxisText(), QStringLiteral("Time"));
    QCOMPARE(small.xAxis->labelFont().pointSize(), 10);
    QCOMPARE(plot.xAxis->labelFont().pointSize(), 14);

    // Boxed: the top and right axes are plain lines.
    QVERIFY(plot.xAxis2->visible() && !plot.xAxis2->tickLabels());
    QVERIFY(plot.yAxis2->visible() && !plot.yAxis2->tickLabels());
}

namespace {

// A J-V plot with a forward curve of three points and a reverse curve of two.
void addSweeps(SingleYPlot& plot) {
    // The curves differ in length so that the copied table has to fill up its shorter columns.
    // setData pairs keys and values by position, so both lists of a curve need the same length.
    QCPGraph* forward = plot.addGraph();
    forward->setName(QStringLiteral("Pixel 1"));
    forward->setData({-0.1, 0.5, 1.0}, {-0.02, -0.015, 0.0125});
    QCPGraph* reverse = plot.addGraph();
    reverse->setName(QStringLiteral("Pixel 1 Reverse"));
    reverse->setData({0.0, 1e-05}, {-0.02, 3.0});
    plot.rescaleAxes();
    plot.replot();
}

// Returns fewer bytes when the file is shorter, and none when it can't be opened. A missing file
// therefore shows up as a failed comparison with the expected start.
QByteArray fileStart(const QString& path, int size) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.read(size);
}

}  // namespace

void TestWidgetKit::plotMenuCopiesCurvesAsColumns() {
    SingleYPlot plot(QStringLiteral("Voltage"), QStringLiteral("V"), QStringLiteral("Current Density"),
                     QStringLiteral("A.cm<sup>-2</sup>"));
    QCOMPARE(plot.contextMenuPolicy(), Qt::DefaultContextMenu);
    // The caller owns the menu. Being declared after the plot, it is destroyed first, while the
    // plot its actions work on still exists.
    QScopedPointer<QMenu> menu(plot.createContextMenu());
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    // The empty text is the separator. This order matters beyond the look of the menu, since the
    // tests trigger actions by index: 0 saves an image and 1 copies the data.
    QCOMPARE(texts, QStringList({QString::fromUtf8("Save image…"), QStringLiteral("Copy data"), QString(),
                                 QString::fromUtf8("Fix range…"), QStringLiteral("Automatic range")}));

    // An empty plot copies nothing.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    menu->actions().at(1)->trigger();
    // The clipboard is overwritten with empty text, not left alone, so the earlier "before" has to
    // be gone.
    QCOMPARE(QApplication::clipboard()->text(), QString());

    addSweeps(plot);
    // The menu was made while the plot was empty. Triggering it again shows that the action reads
    // the curves when it runs, not when the menu is built.
    menu->actions().at(1)->trigger();
    const QStringList lines = QApplication::clipboard()->text().split('\n');
    QCOMPARE(lines.size(), 1 + 3 + 1);  // header, three rows, the final line end
    QCOMPARE(lines[0],
             QString::fromUtf8("Pixel 1 Voltage (V)\tPixel 1 Current Density (A.cm⁻²)\t"
                               "Pixel 1 Reverse Voltage (V)\tPixel 1 Reverse Current Density (A.cm⁻²)"));
    // Rows pair the curves by point number, not by voltage: the first reverse point, at 0.0,
    // stands beside the forward point at -0.1.
    QCOMPARE(lines[1], QStringLiteral("-0.1\t-0.02\t0.0\t-0.02"));
    QCOMPARE(lines[2], QStringLiteral("0.5\t-0.015\t1e-05\t3.0"));
    QCOMPARE(lines[3], QStringLiteral("1.0\t0.0125\t\t"));  // the shorter curve's cells stay empty
    QCOMPARE(lines[4], QString());
}

void TestWidgetKit::plotSavesImages_data() {
    QTest::addColumn<QString>("name");
    // An empty value here means that saving has to be refused: saveImage returns false and leaves
    // no file. That covers a suffix it doesn't support and a folder that doesn't exist, which
    // isn't created.
    QTest::addColumn<QByteArray>("magic");
    QTest::newRow("png") << "plot.png" << QByteArray("\x89PNG\r\n\x1a\n");
    QTest::newRow("PNG suffix in capitals") << "plot.PNG" << QByteArray("\x89PNG\r\n\x1a\n");
    QTest::newRow("pdf") << "plot.pdf" << QByteArray("%PDF");
    QTest::newRow("svg") << "plot.svg" << QByteArray("<?xml");
    QTest::newRow("other suffix") << "plot.jpg" << QByteArray();
    QTest::newRow("missing folder") << "no/such/folder/plot.png" << QByteArray();
}

void TestWidgetKit::plotSavesImages() {
    QFETCH(QString, name);
    QFETCH(QByteArray, magic);
    QTemporaryDir dir;
    SingleYPlot plot(QStringLiteral("Voltage"), QStringLiteral("V"), QStringLiteral("Current"),
                     QStringLiteral("A"));
    plot.resize(400, 300);
    addSweeps(plot);
    const QString path = dir.filePath(name);
    QCOMPARE(plot.saveImage(path), !magic.isEmpty());
    if (magic.isEmpty()) {
        QVERIFY(!QFile::exists(path));
        return;
    }
    QCOMPARE(fileStart(path, magic.size()), magic);
    if (name.endsWith(QLatin1String("svg"), Qt::CaseInsensitive)) {
        // The XML declaration alone would match any XML file, so the root element is looked for
        // within the first 4096 bytes.
        QVERIFY(fileStart(path, 4096).contains("<svg"));
    } else if (name.endsWith(QLatin1String("png"), Qt::CaseInsensitive)) {
        const QImage image(path);
        QCOMPARE(image.size(), QSize(800, 600));  // twice the plot's size
    }
}

void TestWidgetKit::plotSaveImageThroughTheDialog() {
    QTemporaryDir dir;
    SingleYPlot plot(QStringLiteral("Time"), QStringLiteral("s"), QStringLiteral("Power"),
                     QStringLiteral("W"));
    plot.resize(300, 200);
    addSweeps(plot);
    QScopedPointer<QMenu> menu(plot.createContextMenu());
    // The name is typed without a suffix: the chosen type (PNG, the first) adds it.
    const QString typed = dir.filePath(QStringLiteral("Lifetime"));
    bool seen = false;
    // Triggering the action blocks until the dialog closes. Should the poll below never finish its
    // work, this closes whatever modal window is open after five seconds, so that the test can go
    // on and fail instead of hanging.
    QTimer::singleShot(5000, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    // The timer has to run before the action is triggered, because from then on code runs only
    // from the dialog's own event loop. It ticks there until the dialog is the active modal
    // window, then stops, so the name is entered and accepted once. Capturing `seen` by reference
    // works because this function is still waiting in trigger().
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, [&seen, poll, typed] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll->stop();
        seen = dialog->windowTitle() == QStringLiteral("Save Image");
        // This is the object name inside Qt's own file dialog. A native system dialog has no such
        // child, so the test depends on the Qt one being shown.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name) name->setText(typed);
        // QFileDialog makes accept() protected, so it is called by name. Queuing it lets this slot
        // return before the dialog starts to close.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    poll->start(10);
    menu->actions().at(0)->trigger();
    QVERIFY(seen);
    QCOMPARE(fileStart(typed + QStringLiteral(".png"), 4), QByteArray("\x89PNG"));
}

void TestWidgetKit::plotCoordinatesCoalescedAndInsideOnly() {
    // At 60 frames a second a frame lasts about 16.7 ms, so coordinates are sent no more often
    // than such a screen can show them.
    QVERIFY(SingleYPlot::kCoordInterval >= 1000.0 / 60.0);
    SingleYPlot plot(QStringLiteral("Voltage"), QStringLiteral("V"), QStringLiteral("Current"),
                     QStringLiteral("A"));
    plot.resize(400, 300);
    plot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plot));
    plot.xAxis->setRange(0, 1);
    plot.yAxis->setRange(-1, 1);
    plot.replot();
    // The axis rectangle fills the whole widget, so the positions used below as outside, x = -10
    // and y = 350, miss the widget as well.
    QCOMPARE(plot.axisRect()->outerRect(), QRect(0, 0, 400, 300));
    QSignalSpy spy(&plot, &SingleYPlot::coord_sig);

    // The event goes straight to the plot without moving the real cursor, so positions beyond the
    // widget's edges reach it too. sendEvent handles each move before returning, and no timer runs
    // in between.
    auto move = [&plot](const QPoint& p) {
        QMouseEvent event(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&plot, &event);
    };
    // Runs the event loop until a timer due after `ms` fires. Timers fire in the order they
    // fall due, so a coordinate timer due sooner has been handled by then on any machine.
    auto handleTimersDueWithin = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    };

    // A burst of moves is handled once, at its last position.
    for (int i = 0; i < 50; ++i) move(QPoint(100 + i, 100 + i));
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(1000));
    // Waits beyond the first signal, so that a second one from the same burst would be counted.
    handleTimersDueWithin(3 * SingleYPlot::kCoordInterval);
    QCOMPARE(spy.count(), 1);
    const auto coords = spy.takeFirst().at(0).value<QVector<double>>();
    QCOMPARE(coords.size(), 2);
    QCOMPARE(coords[0], plot.xAxis->pixelToCoord(149));
    QCOMPARE(coords[1], plot.yAxis->pixelToCoord(149));

    // Outside the plot nothing is emitted.
    move(QPoint(-10, 50));
    move(QPoint(50, 350));
    handleTimersDueWithin(4 * SingleYPlot::kCoordInterval);
    QCOMPARE(spy.count(), 0);

    // The last position decides: a burst that ends inside emits once.
    move(QPoint(-10, 50));
    move(QPoint(200, 150));
    QVERIFY(spy.wait(1000));
    QCOMPARE(spy.count(), 1);
}

// The coalescing pause follows what a replot costs (ten times it), so drawing a long
// run's curves never takes more than about a tenth of the interface thread.
void TestWidgetKit::plotReplotsLessOftenAsTheyGrowCostly() {
    SingleYPlot plot(QStringLiteral("Time"), QStringLiteral("s"), QStringLiteral("Current"),
                     QStringLiteral("A"));
    plot.resize(400, 300);
    QCOMPARE(plot.replotInterval(), TavrinPlot::kMinReplotMs);  // before any replot
    // A replot that takes at least 20 ms (a curve of many points).
    const auto slow = connect(&plot, &QCustomPlot::beforeReplot, &plot, [] { QTest::qSleep(20); });
    plot.replot();
    QVERIFY(plot.replotInterval() >= 200);
    QVERIFY(plot.replotInterval() <= TavrinPlot::kMaxReplotMs);
    disconnect(slow);
}

void TestWidgetKit::indexedColours() {
    // The index picks a hue from evenly spaced steps around the colour circle. With two hues the
    // step is 180 degrees, so index 0 is red and index 1 its opposite, cyan, both at the upper
    // brightness of 200.
    QCOMPARE(sunvexa::indexedColour(0, 1, 200, 100), QColor(200, 0, 0));
    QCOMPARE(sunvexa::indexedColour(0, 2, 200, 100), QColor(200, 0, 0));
    QCOMPARE(sunvexa::indexedColour(1, 2, 200, 100), QColor(0, 200, 200));
    QCOMPARE(sunvexa::indexedColour(2, 2), sunvexa::indexedColour(0, 2));  // wraps
    QCOMPARE(sunvexa::indexedColour(0, 0), QColor(200, 0, 0));             // no hues: one

    // With one brightness level, all twelve colours take the upper bound and full saturation and
    // so differ in hue alone. The set drops duplicates, so its size proves that no two are equal.
    QSet<QRgb> seen;
    for (int i = 0; i < 12; ++i) {
        const QColor c = sunvexa::indexedColour(i, 12, 200, 100);
        QCOMPARE(c.value(), 200);
        QCOMPARE(c.hsvSaturation(), 255);
        seen.insert(c.rgb());
    }
    QCOMPARE(seen.size(), 12);
    // Several brightness levels step from the upper to the lower bound.
    QCOMPARE(sunvexa::indexedColour(3, 3, 200, 100, 2).value(), 100);
}

void TestWidgetKit::unitsStayWithTheirNumbers_data() {
    QTest::addColumn<QString>("rich");
    QTest::addColumn<QString>("bound");
    // The no-break space takes the place of the blank between a number and its unit. Other blanks
    // stay as they are, so the text can still wrap between words.
    const QString nb(QChar(0x00A0));
    QTest::newRow("rate") << "Voltage scan rate: 0.1234 V.s<sup>-1</sup>"
                          << "Voltage scan rate: 0.1234" + nb + "V.s<sup>-1</sup>";
    QTest::newRow("percent and seconds") << "FF: 78.1 %, 12.3457 s"
                                         << "FF: 78.1" + nb + "%, 12.3457" + nb + "s";
    // A number followed by another number has no unit, so these blanks stay and a long list of
    // pixels can still wrap.
    QTest::newRow("numbers apart") << "pixels 1 2 3"
                                   << "pixels 1 2 3";
    // The "1 y" within the attribute looks like a number with its unit but belongs to the markup,
    // where a changed blank would alter the attribute. Only the visible text is bound.
    QTest::newRow("inside a tag") << "<span style='x:1 y'>2 V</span>"
                                  << "<span style='x:1 y'>2" + nb + "V</span>";
}

void TestWidgetKit::unitsStayWithTheirNumbers() {
    QFETCH(QString, rich);
    QFETCH(QString, bound);
    QCOMPARE(sunvexa::keepUnitsWithNumbers(rich), bound);

    // The wrapping check needs a single text, so the other rows stop here. currentDataTag()
    // returns a C string; wrapping the literal in QLatin1String compares the characters, not two
    // addresses.
    if (QTest::currentDataTag() != QLatin1String("rate")) return;
    // However narrow the log (wider than the value with its unit), no line starts at the unit.
    MessageText log;
    log.addText(rich);
    const QTextBlock block = log.document()->lastBlock();
    // The position is taken from the rendered text, without tags, because the line starts compared
    // below count characters in that same text.
    const int unitAt = block.text().indexOf(QStringLiteral("V.s"));
    QVERIFY(unitAt > 0);
    bool wrapped = false;
    for (int width = 120; width <= 400; width += 5) {
        log.document()->setTextWidth(width);
        log.document()->size();  // lays the document out
        QTextLayout* layout = block.layout();
        wrapped = wrapped || layout->lineCount() > 1;
        for (int i = 0; i < layout->lineCount(); ++i)
            QVERIFY2(layout->lineAt(i).textStart() != unitAt, qPrintable(QString::number(width)));
    }
    // Guards against an empty proof: had the text fitted on one line at each width, the check
    // above would have passed without testing a break.
    QVERIFY(wrapped);
    QVERIFY(log.toPlainText().contains(QStringLiteral("0.1234 V.s")));  // plain text keeps a blank
}

QTEST_MAIN(TestWidgetKit)
#include "tst_widgetkit.moc"
