// The range and normalisation entries of the plots' context menu, headless: a fixed range
// holds as points arrive (a stack's time axis as one), "Automatic range" returns to the
// data with its margin, the range dialog refuses what gives no range, and the PCE and
// power plots show their curves divided by the first value, with the 80 % line, as they
// grow, in their exports, and exactly as measured again afterwards.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "base/LiveSeries.h"
#include "ui/RangeDialog.h"
#include "ui/TavrinWidgets.h"
#include "views/JVPlot.h"
#include "views/LifetimePlot.h"
#include "views/MainView.h"
#include "views/MaxPowerPointJVPlot.h"
#include "views/MaxPowerPointPlot.h"
#include "views/StabilisedPlot.h"

using namespace sunvexa;

namespace {

// One plot of a tab with its curves fed one point at a time: (x, y) in data units (x in
// hours on the time plots), to curve 0 or 1 ("Pixel 1", "Pixel 2"; the live plots of the
// Characterisation and Stabilised tabs have curve 0 only).
struct FedPlot {
    std::unique_ptr<QWidget> owner;
    TavrinPlot* plot = nullptr;
    TavrinPlot* stacked = nullptr;  // another plot of its stack, if any
    std::function<void(int, double, double)> feed;
    std::function<void()> restart;  // a new run with the same curves
};

// A growing series pair fed to a live plot as snapshots.
struct Growing {
    LiveSeries<double> x, y;
    void add(double a, double b) {
        x.append(a);
        y.append(b);
    }
};

// A plot of `owner`, which the fixture keeps.
FedPlot fixture(QWidget* owner, TavrinPlot* plot) {
    FedPlot f;
    f.owner.reset(owner);
    f.plot = plot;
    return f;
}

FedPlot lifetimePlot(std::size_t k, std::size_t other) {
    auto* p = new LifetimePlot;
    FedPlot f = fixture(p, p->plots[k]);
    f.stacked = p->plots[other];
    f.restart = [p] { p->resetPlot({1, 2}); };
    f.restart();
    f.feed = [p](int curve, double hours, double value) {
        SweepRecord r{SweepLabel::parse(QString::number(curve + 1)), Series(), Series(), MetricMap(),
                      hours * 3600.0};
        r.figures->pce = r.figures->ff = r.figures->jsc = r.figures->voc = Figure{value, true};
        LifetimePass pass;
        pass.put(r);
        p->updatePlot(pass);
    };
    return f;
}

FedPlot mpptPlot() {
    auto* p = new MaxPowerPointPlot;
    FedPlot f = fixture(p, p->graph_mppt);
    f.stacked = p->graph_v;
    f.restart = [p] {
        const QStringList targets = {QStringLiteral("Pixel 1"), QStringLiteral("Pixel 2")};
        p->createPlotItems(targets);
        p->resetPlot(targets);
    };
    f.restart();
    f.feed = [p](int curve, double hours, double power) {
        p->updatePlot(
            TrackingPoint{QStringLiteral("Pixel %1").arg(curve + 1), hours * 3600.0, power, 0.8, -0.02, {}});
    };
    return f;
}

FedPlot stabilisedPlot() {
    auto* p = new StabilisedPlot;
    FedPlot f = fixture(p, p->graph);
    p->resetPlot(1);
    p->addCurve(SweepLabel::parse(QStringLiteral("1")));
    auto series = std::make_shared<Growing>();
    f.feed = [p, series](int, double t, double j) {
        series->add(t, j);
        p->updatePlot(StabilisedHold{1, series->x.snapshot(), Series(), series->y.snapshot()});
    };
    return f;
}

// A forward sweep labelled `label` on one of the three J-V plots.
template <typename Plot>
FedPlot sweepPlot(Plot* p, TavrinPlot* plot, const QString& label) {
    FedPlot f = fixture(p, plot);
    auto series = std::make_shared<Growing>();
    f.feed = [p, series, label](int, double v, double j) {
        series->add(v, j);
        p->updatePlot(SweepRecord{SweepLabel::parse(label), series->x.snapshot(), series->y.snapshot(),
                                  std::nullopt, std::nullopt});
    };
    return f;
}

FedPlot fedPlot(const QString& which) {
    if (which == QLatin1String("lifetime PCE")) return lifetimePlot(0, 3);
    if (which == QLatin1String("lifetime Voc")) return lifetimePlot(3, 0);
    if (which == QLatin1String("mppt power")) return mpptPlot();
    if (which == QLatin1String("stabilised")) return stabilisedPlot();
    if (which == QLatin1String("characterisation J-V")) {
        auto* p = new JVPlot;
        p->resetPlot(1);
        p->addCurve(SweepLabel::parse(QStringLiteral("1")));
        return sweepPlot(p, p->graph, QStringLiteral("1"));
    }
    if (which == QLatin1String("lifetime J-V")) {
        auto* p = new LifetimeJVPlot;
        p->resetPlot({1});
        return sweepPlot(p, p->graph_jv, QStringLiteral("1"));
    }
    auto* p = new MaxPowerPointJVPlot;  // "mppt J-V"
    p->createPlotItems({QStringLiteral("Pixel 1")});
    p->resetPlot();
    return sweepPlot(p, p->graph_jv, QStringLiteral("Pixel 1"));
}

QCPRange axisRange(TavrinPlot* plot, Qt::Orientation o) {
    return (o == Qt::Horizontal ? plot->xAxis : plot->yAxis)->range();
}

QAction* menuAction(QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions())
        if (action->text() == text) return action;
    return nullptr;
}

QVector<double> values(const QCPGraph* graph) {
    QVector<double> v;
    for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) v << it->value;
    return v;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

class TestPlotMenu : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void everyPlotOffersRangesOnlyPceAndPowerNormalise();
    void fixedRangeHoldsAsPointsArrive_data();
    void fixedRangeHoldsAsPointsArrive();
    void rangeDialogRefusesWhatGivesNoRange_data();
    void rangeDialogRefusesWhatGivesNoRange();
    void rangeDialogFromTheMenuInTheAxisUnits();
    void openingTheMenuLeavesThePowerPlotFollowing();
    void normaliseDividesByTheFirstValue_data();
    void normaliseDividesByTheFirstValue();
};

void TestPlotMenu::everyPlotOffersRangesOnlyPceAndPowerNormalise() {
    MainView view;
    QList<TavrinPlot*> normalisable;
    const QList<TavrinPlot*> plots = view.findChildren<TavrinPlot*>();
    QVERIFY(plots.size() >= 11);
    for (TavrinPlot* plot : plots) {
        QScopedPointer<QMenu> menu(plot->createContextMenu());
        QStringList texts;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) texts << action->text();
        QCOMPARE(texts.mid(0, 4),
                 QStringList({QString::fromUtf8("Save image…"), QStringLiteral("Copy data"),
                              QString::fromUtf8("Fix range…"), QStringLiteral("Automatic range")}));
        if (texts.size() > 4) {
            QCOMPARE(texts.mid(4), QStringList({QStringLiteral("Normalise")}));
            normalisable << plot;
        }
    }
    QCOMPARE(normalisable.size(), 2);
    QVERIFY(normalisable.contains(view.lifetime_view->life_plot->plots[0]));
    QVERIFY(normalisable.contains(view.mppt_view->mppt_plot->graph_mppt));
}

void TestPlotMenu::fixedRangeHoldsAsPointsArrive_data() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<bool>("fixX");  // else y
    for (const char* which : {"lifetime PCE", "lifetime Voc", "mppt power", "stabilised",
                              "characterisation J-V", "lifetime J-V", "mppt J-V"})
        QTest::addRow("%s, y", which) << QString::fromLatin1(which) << false;
    // A stack's time axis: fixed from its top or its lowest plot, it holds in all.
    for (const char* which : {"lifetime PCE", "lifetime Voc", "mppt power", "stabilised"})
        QTest::addRow("%s, x", which) << QString::fromLatin1(which) << true;
}

void TestPlotMenu::fixedRangeHoldsAsPointsArrive() {
    QFETCH(QString, which);
    QFETCH(bool, fixX);
    FedPlot f = fedPlot(which);
    const auto settle = [&f] {
        f.plot->replot();  // the live plots follow their data as they replot
        if (f.stacked) f.stacked->replot();
    };
    f.feed(0, 0.0, 1.0);
    f.feed(0, 1.0, 2.0);
    settle();
    QCOMPARE(f.plot->yAxis->range(), paddedRange(1.0, 2.0));

    const Qt::Orientation fixedAxis = fixX ? Qt::Horizontal : Qt::Vertical;
    const Qt::Orientation freeAxis = fixX ? Qt::Vertical : Qt::Horizontal;
    const QCPRange fixed(-5.0, 20.0);
    f.plot->fixRanges(fixX ? std::optional(fixed) : std::nullopt, fixX ? std::nullopt : std::optional(fixed));
    QCOMPARE(f.plot->fixedRange(fixedAxis), std::optional(fixed));
    QVERIFY(!f.plot->fixedRange(freeAxis));

    // Points far outside: the fixed axis stays, the other follows them.
    f.feed(0, 30.0, 100.0);
    settle();
    QCOMPARE(axisRange(f.plot, fixedAxis), fixed);
    QVERIFY(axisRange(f.plot, freeAxis).contains(fixX ? 100.0 : 30.0));
    if (fixX && f.stacked) {
        QCOMPARE(f.stacked->fixedRange(Qt::Horizontal), std::optional(fixed));
        QCOMPARE(f.stacked->xAxis->range(), fixed);
    }

    // Back to the data's bounds with their margin, the whole stack with it.
    f.plot->fixRanges(std::nullopt, std::nullopt);
    settle();
    QCOMPARE(f.plot->yAxis->range(), paddedRange(1.0, 100.0));
    QVERIFY(f.plot->xAxis->range().contains(0.0) && f.plot->xAxis->range().contains(30.0));
    QVERIFY(f.plot->xAxis->range().size() < 2 * 30.0);
    if (f.stacked) {
        QVERIFY(!f.stacked->fixedRange(Qt::Horizontal));
        QCOMPARE(f.stacked->xAxis->range(), f.plot->xAxis->range());
    }
}

void TestPlotMenu::rangeDialogRefusesWhatGivesNoRange_data() {
    QTest::addColumn<QString>("minimum");
    QTest::addColumn<QString>("maximum");
    QTest::addColumn<QString>("refusal");  // empty: accepted
    QTest::newRow("numbers") << "-30"
                             << "-10"
                             << "";
    QTest::newRow("blanks and exponent") << " -3e1 "
                                         << " -1E1"
                                         << "";
    QTest::newRow("minimum not a number") << "abc"
                                          << "-10"
                                          << "the minimum \"abc\" is not a number";
    QTest::newRow("maximum empty") << "-30"
                                   << ""
                                   << "the maximum \"\" is not a number";
    QTest::newRow("decimal comma") << "-30,5"
                                   << "-10"
                                   << "the minimum \"-30,5\" is not a number";
    QTest::newRow("infinite") << "-inf"
                              << "-10"
                              << "the minimum \"-inf\" is not a number";
    QTest::newRow("nan") << "-30"
                         << "nan"
                         << "the maximum \"nan\" is not a number";
    QTest::newRow("equal") << "-10"
                           << "-10"
                           << "the minimum must be below the maximum";
    QTest::newRow("reversed") << "-10"
                              << "-30"
                              << "the minimum must be below the maximum";
}

void TestPlotMenu::rangeDialogRefusesWhatGivesNoRange() {
    QFETCH(QString, minimum);
    QFETCH(QString, maximum);
    QFETCH(QString, refusal);
    // The y axis shows mA: typed values are in mA.
    RangeDialog dialog(
        {RangeDialog::Axis{QStringLiteral("Time (s)"), 1.0, QCPRange(0.0, 10.0), false},
         RangeDialog::Axis{QStringLiteral("Current (mA)"), 1e-3, QCPRange(-0.02, -0.01), false}},
        QString());
    dialog.findChild<QLineEdit*>(QStringLiteral("yMinimum"))->setText(minimum);
    dialog.findChild<QLineEdit*>(QStringLiteral("yMaximum"))->setText(maximum);
    dialog.accept();
    auto* message = dialog.findChild<QLabel*>(QStringLiteral("message"));
    if (refusal.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(message->isHidden());
        QCOMPARE(dialog.range(0), std::optional(QCPRange(0.0, 10.0)));
        QVERIFY(dialog.range(1));
        QVERIFY(qFuzzyCompare(dialog.range(1)->lower, -0.03));
        QVERIFY(qFuzzyCompare(dialog.range(1)->upper, -0.01));
        return;
    }
    QCOMPARE(dialog.result(), int(QDialog::Rejected));  // still open
    QVERIFY(!message->isHidden());
    QCOMPARE(message->text(), QStringLiteral("Current (mA): ") + refusal + QLatin1Char('.'));
    QVERIFY(!dialog.range(1));
    // An unticked axis is not read: it follows the data.
    dialog.findChild<QCheckBox*>(QStringLiteral("yFixed"))->setChecked(false);
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.range(1));
}

// Through the menu as an operator: the dialog opens with the ranges shown, in the axis's
// units, refuses a wrong entry and stays open, then fixes what was typed.
void TestPlotMenu::rangeDialogFromTheMenuInTheAxisUnits() {
    FedPlot f = fedPlot(QStringLiteral("stabilised"));
    f.feed(0, 0.0, -0.02);
    f.feed(0, 10.0, -0.015);
    f.plot->replot();
    QCOMPARE(f.plot->yAxisText(), QString::fromUtf8("Current Density (mA.cm⁻²)"));

    QString shownMinimum, firstRefusal;
    bool stayedOpen = false;
    QTimer::singleShot(5000, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, [&, poll] {
        auto* dialog = qobject_cast<RangeDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll->stop();
        auto* yMinimum = dialog->findChild<QLineEdit*>(QStringLiteral("yMinimum"));
        shownMinimum = yMinimum->text();
        dialog->findChild<QCheckBox*>(QStringLiteral("xFixed"))->setChecked(false);
        yMinimum->setText(QStringLiteral("-30"));
        dialog->findChild<QLineEdit*>(QStringLiteral("yMaximum"))->setText(QStringLiteral("-40"));
        dialog->accept();
        stayedOpen = dialog->isVisible();
        firstRefusal = dialog->findChild<QLabel*>(QStringLiteral("message"))->text();
        dialog->findChild<QLineEdit*>(QStringLiteral("yMaximum"))->setText(QStringLiteral("-10"));
        dialog->accept();
    });
    poll->start(10);
    QScopedPointer<QMenu> menu(f.plot->createContextMenu());
    menuAction(menu.data(), QString::fromUtf8("Fix range…"))->trigger();

    QVERIFY(qAbs(shownMinimum.toDouble() - paddedRange(-0.02, -0.015).lower * 1e3) < 1e-3);
    QVERIFY(stayedOpen);
    QCOMPARE(firstRefusal,
             QString::fromUtf8("Current Density (mA.cm⁻²): the minimum must be below the maximum."));
    QVERIFY(!f.plot->fixedRange(Qt::Horizontal));
    const std::optional<QCPRange> y = f.plot->fixedRange(Qt::Vertical);
    QVERIFY(y && qFuzzyCompare(y->lower, -0.03) && qFuzzyCompare(y->upper, -0.01));
    f.feed(0, 20.0, -0.5);
    f.plot->replot();
    QCOMPARE(f.plot->yAxis->range(), *y);
    QVERIFY(f.plot->xAxis->range().contains(20.0));
}

// The right button opens the menu; only a drag (left button) hands the view to the operator.
void TestPlotMenu::openingTheMenuLeavesThePowerPlotFollowing() {
    FedPlot f = fedPlot(QStringLiteral("mppt power"));
    f.plot->resize(400, 300);
    f.feed(0, 0.0, 1.0);
    f.feed(0, 1.0, 2.0);
    const QPoint inside(200, 150);
    QTest::mousePress(f.plot, Qt::RightButton, {}, inside);
    QTest::mouseRelease(f.plot, Qt::RightButton, {}, inside);
    f.feed(0, 5.0, 3.0);
    QVERIFY(f.plot->xAxis->range().contains(5.0));
    QTest::mousePress(f.plot, Qt::LeftButton, {}, inside);
    QTest::mouseRelease(f.plot, Qt::LeftButton, {}, inside);
    f.feed(0, 10.0, 3.0);
    QVERIFY(!f.plot->xAxis->range().contains(10.0));
}

void TestPlotMenu::normaliseDividesByTheFirstValue_data() {
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("title");
    QTest::addColumn<double>("badStart");     // the first value of curve 1
    QTest::addColumn<bool>("badBeforehand");  // curve 1 measured before normalising, else after
    const QString pce = QStringLiteral("Normalised PCE");
    const QString power = QStringLiteral("Normalised Pmp");
    QTest::newRow("PCE, pixel 2 starts at 0 before") << "lifetime PCE" << pce << 0.0 << true;
    QTest::newRow("PCE, pixel 2 starts at NaN while normalised") << "lifetime PCE" << pce << kNaN << false;
    QTest::newRow("power, pixel 2 starts at NaN before") << "mppt power" << power << kNaN << true;
    QTest::newRow("power, pixel 2 starts at 0 while normalised") << "mppt power" << power << 0.0 << false;
}

void TestPlotMenu::normaliseDividesByTheFirstValue() {
    QFETCH(QString, which);
    QFETCH(QString, title);
    QFETCH(double, badStart);
    QFETCH(bool, badBeforehand);
    FedPlot f = fedPlot(which);
    TavrinPlot* plot = f.plot;
    const CurveNormaliser& normaliser = plot->normaliser();
    const auto feedBad = [&f, badStart] {
        f.feed(1, 0.0, badStart);
        f.feed(1, 1.0, 5.0);
    };
    f.feed(0, 0.0, 20.0);
    f.feed(0, 1.0, 18.0);
    if (badBeforehand) feedBad();
    plot->replot();
    const QString measuredTitle = plot->yAxisText();
    plot->fixRanges(std::nullopt, QCPRange(0.0, 50.0));

    QScopedPointer<QMenu> menu(plot->createContextMenu());
    QAction* normalise = menuAction(menu.data(), QStringLiteral("Normalise"));
    QVERIFY(normalise && normalise->isCheckable() && !normalise->isChecked());
    normalise->trigger();
    QVERIFY(normaliser.isOn());
    if (!badBeforehand) feedBad();
    QCOMPARE(plot->yAxisText(), title);
    QVERIFY(!plot->fixedRange(Qt::Vertical));  // it was fixed in the measured units
    QCOMPARE(values(plot->graph(0)), QVector<double>({1.0, 0.9}));
    QVERIFY(normaliser.line()->visible());
    QCOMPARE(normaliser.line()->point1->coords().y(), 0.8);
    QCOMPARE(normaliser.line()->point2->coords().y(), 0.8);
    // The curve that cannot be divided is left out, and the plot says so.
    QCOMPARE(plot->graph(1)->dataCount(), 0);
    QCOMPARE(normaliser.leftOut(), QStringList({QStringLiteral("Pixel 2")}));
    QVERIFY(normaliser.note()->visible());
    QVERIFY(normaliser.note()->text().contains(QStringLiteral("Pixel 2")));

    // Points keep arriving normalised; the y axis follows them and keeps the line in view.
    f.feed(0, 2.0, 15.0);
    f.feed(1, 2.0, 4.0);
    plot->replot();
    QCOMPARE(values(plot->graph(0)), QVector<double>({1.0, 0.9, 0.75}));
    QCOMPARE(plot->graph(1)->dataCount(), 0);
    QCOMPARE(plot->yAxis->range(), paddedRange(0.75, 1.0));

    // Exports carry what is shown.
    const QStringList lines = plot->dataText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines, QStringList({QStringLiteral("Pixel 1 Elapsed Time (Hours)\tPixel 1 ") + title,
                                 QStringLiteral("0.0\t1.0"), QStringLiteral("1.0\t0.9"),
                                 QStringLiteral("2.0\t0.75")}));
    QTemporaryDir dir;
    const QString svg = dir.filePath(QStringLiteral("plot.svg"));
    QVERIFY(plot->saveImage(svg));
    QFile file(svg);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString image = QString::fromUtf8(file.readAll());
    for (const QString& text :
         {QStringLiteral("Normalised"), QStringLiteral("80 %"), QStringLiteral("Not normalised")})
        QVERIFY2(image.contains(text), qPrintable(text));

    // Unticked: the points as measured, exactly, with those that came meanwhile.
    normalise->trigger();
    QVERIFY(!normaliser.isOn());
    QCOMPARE(plot->yAxisText(), measuredTitle);
    QVERIFY(!normaliser.line()->visible());
    QVERIFY(!normaliser.note()->visible());
    QCOMPARE(values(plot->graph(0)), QVector<double>({20.0, 18.0, 15.0}));
    const QVector<double> bad = values(plot->graph(1));
    QCOMPARE(bad.size(), 3);
    QVERIFY(bad[0] == badStart || (std::isnan(badStart) && std::isnan(bad[0])));
    QCOMPARE(bad.mid(1), QVector<double>({5.0, 4.0}));
    QCOMPARE(plot->yAxis->range(), paddedRange(std::isnan(badStart) ? 4.0 : badStart, 20.0));

    // A new run while normalised: each curve's first point of that run divides it.
    plot->setNormalised(true);
    f.restart();
    f.feed(0, 0.0, 10.0);
    f.feed(0, 1.0, 5.0);
    f.feed(1, 0.0, 4.0);
    QCOMPARE(values(plot->graph(0)), QVector<double>({1.0, 0.5}));
    QCOMPARE(values(plot->graph(1)), QVector<double>({1.0}));
    QCOMPARE(normaliser.leftOut(), QStringList());
    plot->replot();
    QVERIFY(!normaliser.note()->visible());
}

QTEST_MAIN(TestPlotMenu)
#include "tst_plotmenu.moc"
