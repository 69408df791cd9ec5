// Every plot of the four tabs, filled with curves, saved as PNG, SVG and PDF, and the
// SVG and PDF rendered again by the standard command-line renderers (rsvg-convert,
// pdftoppm; the set-up script installs both): each file must open there and show its
// axes and coloured curves, not a blank page. With SUNVEXA_EXPORT_DIR set the files and
// their renderings are kept there to look at.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>
#include <algorithm>
#include <cmath>

#include "base/LiveSeries.h"
#include "ui/TavrinRC.h"
#include "ui/TavrinWidgets.h"
#include "views/JVPlot.h"
#include "views/JVView.h"
#include "views/LifetimePlot.h"
#include "views/LifetimeView.h"
#include "views/MainView.h"
#include "views/SettingsView.h"

using namespace sunvexa;

namespace {

// A diode-like sweep from -0.2 to 1.1 V for a cell with the given short-circuit density.
std::pair<std::vector<double>, std::vector<double>> sweep(double jsc) {
    std::vector<double> v, j;
    for (int i = 0; i <= 26; ++i) {
        const double volts = -0.2 + 0.05 * i;
        v.push_back(volts);
        j.push_back(-jsc + 1e-13 * (std::exp(volts / 0.04) - 1.0));
    }
    return {v, j};
}

// Pixels that carry a curve: strongly coloured (the axes and text are grey or black).
int colouredPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.hsvSaturation() > 120 && c.value() > 80) ++count;
        }
    return count;
}

int darkPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100) ++count;
    return count;
}

bool run(const QString& program, const QStringList& arguments, QString& why) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        why = program + QStringLiteral(" did not start (is it installed? scripts/setup installs it)");
        return false;
    }
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        why = program + QStringLiteral(" did not finish within 60 s");
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        why = program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

}  // namespace

class TestPlotExport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        qApp->setStyleSheet(rc::styleSheet());
    }
    void everyPlotOpensInStandardRenderers();
    void exportsStandAloneAndKeepMeasuringOrder();

private:
    void fill(MainView& view);
};

void TestPlotExport::fill(MainView& view) {
    // Characterisation: two pixels, forward and reverse.
    JVView* jv = view.jv_view;
    jv->resetPlot(2);
    for (const auto& [label, jsc] : {std::pair<const char*, double>{"1", 0.021}, {"2", 0.018}}) {
        jv->addCurve(SweepLabel::parse(QString::fromLatin1(label)));
        const auto [v, j] = sweep(jsc);
        jv->plotData(SweepRecord{SweepLabel::parse(QString::fromLatin1(label)), makeSeries(v), makeSeries(j),
                                 std::nullopt, std::nullopt});
    }

    // Lifetime: three passes of two pixels, and their sweeps.
    LifetimeView* life = view.lifetime_view;
    life->resetPlot({1, 2});
    for (int pass = 0; pass < 3; ++pass) {
        LifetimePass figures;
        for (const char* pixel : {"1", "2"}) {
            SweepRecord f{SweepLabel::parse(QString::fromLatin1(pixel)), Series(), Series(), MetricMap(),
                          1800.0 * pass};
            f.figures->pce = Figure{18.0 - 2.0 * pass - (pixel[0] == '2' ? 1.0 : 0.0), true};
            f.figures->ff = Figure{75.0 - 3.0 * pass, true};
            f.figures->jsc = Figure{21.0 - 0.5 * pass, true};
            f.figures->voc = Figure{1.05 - 0.01 * pass, true};
            figures.put(f);
        }
        life->plotData(figures);
    }
    for (const char* label : {"1", "1 Reverse", "2", "2 Reverse"}) {
        const auto [v, j] = sweep(label[0] == '1' ? 0.021 : 0.018);
        life->plotJVData(SweepRecord{SweepLabel::parse(QString::fromLatin1(label)), makeSeries(v),
                                     makeSeries(j), std::nullopt, std::nullopt});
    }

    // Max Power Point: two targets tracked for an hour, and their sweeps.
    MaxPowerPointView* mppt = view.mppt_view;
    const QStringList targets = {QStringLiteral("Pixel 1"), QStringLiteral("Pixel 2")};
    mppt->createPlotItems(targets);
    mppt->resetPlot(targets);
    for (int k = 0; k <= 60; ++k)
        for (int t = 0; t < targets.size(); ++t)
            mppt->plotMetricsData(TrackingPoint{targets[t], 60.0 * k, 15.0 - 0.02 * k - t, 0.85 - 0.001 * k,
                                                -0.0176 + 0.00002 * k, std::nullopt});
    for (const QString& target : targets)
        for (const QString& suffix : {QString(), QStringLiteral(" Reverse")}) {
            const auto [v, j] = sweep(0.02);
            mppt->plotJVData(SweepRecord{SweepLabel::parse(target + suffix), makeSeries(v), makeSeries(j),
                                         std::nullopt, std::nullopt});
        }

    // Stabilised: two pixels held for a minute.
    StabilisedView* stab = view.stabilised_view;
    stab->resetPlot(2);
    for (const char* pixel : {"1", "2"}) {
        stab->addCurve(SweepLabel::parse(QString::fromLatin1(pixel)));
        std::vector<double> t, j;
        for (int k = 0; k <= 30; ++k) {
            t.push_back(2.0 * k);
            j.push_back(-0.02 + 0.002 * std::exp(-k / 8.0) + (pixel[0] == '2' ? 0.003 : 0.0));
        }
        stab->plotData(StabilisedHold{0, makeSeries(t), Series(), makeSeries(j)});
    }
}

void TestPlotExport::everyPlotOpensInStandardRenderers() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString keep = qEnvironmentVariable("SUNVEXA_EXPORT_DIR");
    const QDir out(keep.isEmpty() ? temp.path() : keep);

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new MainView(&window);
    layout->addWidget(view);
    window.resize(1440, 960);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    fill(*view);

    const QStringList tabs = {"characterisation", "lifetime", "mppt", "stabilised"};
    int plots = 0;
    for (int tab = 0; tab < view->count(); ++tab) {
        view->setCurrentIndex(tab);
        QApplication::processEvents();
        const QList<TavrinPlot*> found = view->widget(tab)->findChildren<TavrinPlot*>();
        QVERIFY2(!found.isEmpty(), qPrintable(tabs[tab]));
        for (int k = 0; k < found.size(); ++k) {
            TavrinPlot* plot = found[k];
            plot->replot(QCustomPlot::rpImmediateRefresh);
            // Only plots holding curves are worth a look; every tab has at least one.
            bool hasData = false;
            for (int g = 0; g < plot->graphCount(); ++g) hasData |= plot->graph(g)->dataCount() > 0;
            if (!hasData) continue;
            ++plots;
            const QString base = out.filePath(QStringLiteral("%1-%2").arg(tabs[tab]).arg(k));
            QVERIFY2(plot->saveImage(base + QStringLiteral(".png")), qPrintable(base));
            QVERIFY2(plot->saveImage(base + QStringLiteral(".svg")), qPrintable(base));
            QVERIFY2(plot->saveImage(base + QStringLiteral(".pdf")), qPrintable(base));

            QString why;
            QVERIFY2(
                run(QStringLiteral("rsvg-convert"),
                    {QStringLiteral("-o"), base + QStringLiteral("-svg.png"), base + QStringLiteral(".svg")},
                    why),
                qPrintable(why));
            QVERIFY2(run(QStringLiteral("pdftoppm"),
                         {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("96"),
                          QStringLiteral("-singlefile"), base + QStringLiteral(".pdf"),
                          base + QStringLiteral("-pdf")},
                         why),
                     qPrintable(why));

            for (const QString& rendering : {base + QStringLiteral(".png"), base + QStringLiteral("-svg.png"),
                                             base + QStringLiteral("-pdf.png")}) {
                const QImage image(rendering);
                QVERIFY2(!image.isNull(), qPrintable(rendering));
                QVERIFY2(image.width() >= 200 && image.height() >= 100, qPrintable(rendering));
                // Axes and their numbers, and the curves in colour.
                QVERIFY2(darkPixels(image) > 200, qPrintable(rendering));
                QVERIFY2(colouredPixels(image) > 100, qPrintable(rendering));
            }
        }
    }
    // Characterisation 1, Lifetime 4 + sweeps, Max Power Point 3 + sweeps, Stabilised 1.
    QVERIFY2(plots >= 11, qPrintable(QString::number(plots)));
}

// An image or copy of a plot stands alone: a plot of a stack carries the time axis it
// hides on screen, a reverse sweep is copied in the order it was measured, and an image
// is first offered in the save folder under the device label and the plot's name.
void TestPlotExport::exportsStandAloneAndKeepMeasuringOrder() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    MainView view;
    view.resize(1440, 960);
    fill(view);

    SingleYPlot* pce = view.lifetime_view->life_plot->plots[0];
    QVERIFY(!pce->xAxis->tickLabels());
    QVERIFY(pce->xAxis->label().isEmpty());
    QVERIFY(pce->dataText().startsWith(QStringLiteral("Pixel 1 Elapsed Time (Hours)\tPixel 1 PCE (%)")));
    const QString svg = temp.filePath(QStringLiteral("pce.svg"));
    QVERIFY(pce->saveImage(svg));
    QFile file(svg);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("Elapsed Time (Hours)"));
    QVERIFY(!pce->xAxis->tickLabels());  // the screen is as it was
    QVERIFY(pce->xAxis->label().isEmpty());

    // A reverse sweep measured from 1.1 V down is copied from 1.1 V down.
    JVView* jv = view.jv_view;
    jv->resetPlot(1);
    jv->addCurve(SweepLabel::back(QStringLiteral("1")));
    auto [v, j] = sweep(0.02);
    std::reverse(v.begin(), v.end());
    std::reverse(j.begin(), j.end());
    jv->plotData(SweepRecord{SweepLabel::back(QStringLiteral("1")), makeSeries(v), makeSeries(j),
                             std::nullopt, std::nullopt});
    const QStringList rows = jv->jv_plot->graph->dataText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), int(v.size()) + 1);
    QCOMPARE(rows[1].split(QLatin1Char('\t'))[0].toDouble(), v.front());
    QCOMPARE(rows.last().split(QLatin1Char('\t'))[0].toDouble(), v.back());

    // "Save image…" starts in the save folder, named after the label and the plot.
    view.lifetime_view->life_save->direct_line->setText(temp.path());
    view.lifetime_view->life_save->device_line->setText(QStringLiteral("Cell A"));
    QVERIFY(pce->imageSuggestion);
    QCOMPARE(pce->imageSuggestion(), QDir(temp.path()).filePath(QStringLiteral("Cell A PCE")));
    view.lifetime_view->life_save->direct_line->setText(temp.filePath(QStringLiteral("missing")));
    QCOMPARE(pce->imageSuggestion(), QString());
}

QTEST_MAIN(TestPlotExport)
#include "tst_plotexport.moc"
