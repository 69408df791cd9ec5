// The four tabs laid out at the main window's smallest size: the right column's shares,
// the device panel in every switching mode, and plots starting a new run from nothing.
// With SUNVEXA_SCREENSHOT_DIR set, each tab is also saved there as a PNG to look at.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

#include "support/gui_support.h"
#include "ui/TavrinRC.h"
#include "views/MainView.h"

using namespace sunvexa;

class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void resultsAndMessagesShareTheRightColumn();
    void devicePanelHasNoGapInAnySwitchingMode_data();
    void devicePanelHasNoGapInAnySwitchingMode();
    void newRunDropsThePreviousRangeAndLegend();
    void settingsBoxesKeepTheirHeightAtTheSmallestWindow();

private:
    void screenshot(const QString& name);
    QWidget* m_window = nullptr;
    MainView* m_view = nullptr;
};

void TestLayout::init() {
    qApp->setStyleSheet(rc::styleSheet());
    m_window = new QWidget;
    auto* layout = new QVBoxLayout(m_window);
    m_view = new MainView(m_window);
    layout->addWidget(m_view);
    m_window->resize(1440, 960);  // the main window's minimum size
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestLayout::cleanup() {
    delete m_window;
    m_window = nullptr;
}

void TestLayout::screenshot(const QString& name) { QVERIFY(test::saveWindowPicture(*m_window, name)); }

void TestLayout::resultsAndMessagesShareTheRightColumn() {
    const QStringList names{"characterisation", "lifetime", "mppt", "stabilised"};
    for (int tab = 0; tab < m_view->count(); ++tab) {
        m_view->setCurrentIndex(tab);
        QApplication::processEvents();
        screenshot(names[tab]);
    }
    m_view->setCurrentIndex(MainView::JVTab);
    QApplication::processEvents();
    JVView* jv = m_view->jv_view;
    const QRect result = jv->jv_result->geometry();
    const QRect message = jv->jv_message->geometry();
    const QRect logo = jv->logo->geometry();
    QCOMPARE(result.left(), message.left());
    QVERIFY2(std::abs(result.height() - message.height()) <= 2,
             qPrintable(QStringLiteral("%1 vs %2").arg(result.height()).arg(message.height())));
    QVERIFY(result.bottom() < message.top() && message.bottom() < logo.top());
    QVERIFY(logo.height() >= 150);
    // The column reaches from the top of the tab to its bottom, as the plot does.
    QVERIFY(std::abs(result.top() - jv->jv_plot->geometry().top()) <= 2);
    QVERIFY(std::abs(logo.bottom() - jv->jv_plot->geometry().bottom()) <= 2);
}

void TestLayout::devicePanelHasNoGapInAnySwitchingMode_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("switching");
    const QStringList modes{"Automated", "External", "Manual"};
    for (int tab : {int(MainView::JVTab), int(MainView::StabilisedTab), int(MainView::LifetimeTab)})
        for (int mode = 0; mode < 3; ++mode)
            QTest::addRow("tab %d, %s", tab, qPrintable(modes[mode])) << tab << mode;
}

void TestLayout::devicePanelHasNoGapInAnySwitchingMode() {
    QFETCH(int, tab);
    QFETCH(int, switching);
    DeviceSettings* device = tab == MainView::JVTab         ? m_view->jv_view->jv_device
                             : tab == MainView::LifetimeTab ? m_view->lifetime_view->life_device
                                                            : m_view->stabilised_view->stabilised_device;
    m_view->setCurrentIndex(tab);
    device->switch_box->setCurrentIndex(switching);
    QApplication::processEvents();
    if (switching == 2) screenshot(QStringLiteral("manual-%1").arg(tab));
    // Rows follow each other at the panel's own spacing: the pixel row (boxes or count)
    // sits right below the switching box and right above the area.
    QWidget* top = switching == 0 ? static_cast<QWidget*>(device->pixelBoxes().first())
                                  : static_cast<QWidget*>(device->pixel_spin);
    QWidget* bottom = switching == 0 ? static_cast<QWidget*>(device->pixelBoxes().last())
                                     : static_cast<QWidget*>(device->pixel_spin);
    const int rowGap = 20;  // the panel's row spacing, with room for the style's margins
    const int gapAbove = top->geometry().top() - device->switch_box->geometry().bottom();
    QVERIFY2(gapAbove <= rowGap, qPrintable(QString::number(gapAbove)));
    const int gapBelow = device->area_spin->geometry().top() - bottom->geometry().bottom();
    QVERIFY2(gapBelow <= rowGap, qPrintable(QString::number(gapBelow)));
    const int gapToInversion = device->invert_no->geometry().top() - device->area_spin->geometry().bottom();
    QVERIFY2(gapToInversion <= rowGap, qPrintable(QString::number(gapToInversion)));
}

void TestLayout::newRunDropsThePreviousRangeAndLegend() {
    JVView* jv = m_view->jv_view;
    SingleYPlot* plot = jv->jv_plot->graph;
    const QCPRange initialX = plot->xAxis->range();
    const QCPRange initialY = plot->yAxis->range();
    jv->resetPlot(1);
    jv->addCurve(SweepLabel::pixel(1));
    jv->plotData(SweepRecord{SweepLabel::pixel(1), makeSeries({-2.0, 0.0, 3.0}),
                             makeSeries({-0.5, -0.4, 0.9}), std::nullopt, std::nullopt});
    plot->replot();
    QVERIFY(plot->legend->visible());
    QVERIFY(plot->xAxis->range().lower < -1.9);

    jv->resetPlot(2);
    plot->replot();
    QCOMPARE(plot->graphCount(), 0);
    QCOMPARE(plot->legend->itemCount(), 0);
    QVERIFY(!plot->legend->visible());
    QCOMPARE(plot->xAxis->range(), initialX);
    QCOMPARE(plot->yAxis->range(), initialY);

    // The lifetime plots start over the same way.
    LifetimePlot* life = m_view->lifetime_view->life_plot;
    life->resetPlot({1, 2});
    SweepRecord figures{SweepLabel::pixel(1), Series(), Series(), MetricMap(), 7200.0};
    figures.figures->pce = figures.figures->ff = figures.figures->jsc = figures.figures->voc =
        Figure{40.0, true};
    LifetimePass pass;
    pass.put(figures);
    life->updatePlot(pass);
    QVERIFY(life->plots[0]->xAxis->range().contains(2.0));
    const QCPRange lifeInitial = QCPRange(0, 5);
    life->resetPlot({3});
    QCOMPARE(life->plots[0]->legend->itemCount(), 1);
    QCOMPARE(life->plots[0]->xAxis->range(), lifeInitial);
}

// At the window's smallest size a tab whose panels are taller than the window scrolls
// them instead of squeezing its boxes until their numbers are cut.
void TestLayout::settingsBoxesKeepTheirHeightAtTheSmallestWindow() {
    m_window->setFixedSize(1440, 960);
    for (int tab = 0; tab < m_view->count(); ++tab) {
        m_view->setCurrentIndex(tab);
        QApplication::processEvents();
        QWidget* page = m_view->widget(tab);
        QVERIFY(page->height() < 960);
        const auto boxes = page->findChildren<QAbstractSpinBox*>();
        QVERIFY(!boxes.isEmpty());
        for (QAbstractSpinBox* box : boxes) {
            if (!box->isVisibleTo(page)) continue;
            // The number's full height inside the box's frame.
            const int needed = box->fontMetrics().height() + 2;
            QVERIFY2(box->height() >= needed, qPrintable(QStringLiteral("tab %1, %2: %3 < %4")
                                                             .arg(tab)
                                                             .arg(box->objectName())
                                                             .arg(box->height())
                                                             .arg(needed)));
        }
    }
}

QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
