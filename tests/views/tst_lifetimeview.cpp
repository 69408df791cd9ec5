// The Lifetime view's wiring and plots, headless: signals, the record's sections, the
// pixel-count box, the metric curves over time and the J-V curves of a pass.
#include <QSignalSpy>
#include <QtTest>
#include <cmath>
#include <set>

#include "base/LiveSeries.h"
#include "views/LifetimeView.h"

using namespace sunvexa;

namespace {

// Feeds a LifetimeView with clicks and made-up sweeps, then reads back its signals, its settings
// record and the points held by its graphs. Two builders supply the sweeps: one adds the four
// figures and a time in seconds, for the metric plots, and the other leaves both out, for the J-V
// plot. Metric records are first gathered in a pass and plotted together, while J-V sweeps are
// plotted one at a time. In the plot tests resetPlot comes first, because it sets up the curves of
// the pixels it is given.
SweepRecord record(const QString& label, double time, double pce) {
    SweepRecord r{SweepLabel::parse(label), makeSeries({0.0, 0.5}), makeSeries({-0.02, -0.01}), MetricMap(),
                  time};
    r.figures->pce = Figure{pce, true};
    r.figures->ff = Figure{70.0, true};
    r.figures->jsc = Figure{-0.02, true};
    r.figures->voc = Figure{1.05, true};
    return r;
}

// The current density is a constant with as many points as the voltage list, so only the number
// and place of points matter. An empty list gives an empty sweep, which jvCurvesOfThePass uses to
// clear a curve.
SweepRecord curve(const QString& label, std::vector<double> v) {
    std::vector<double> j(v.size(), -0.01);
    return SweepRecord{SweepLabel::parse(label), makeSeries(v), makeSeries(j), std::nullopt, std::nullopt};
}

}  // namespace

class TestLifetimeView : public QObject {
    Q_OBJECT

private slots:
    void signalsAndRecord() {
        LifetimeView view;
        QSignalSpy start(&view, &LifetimeView::start_signal);
        QSignalSpy stop(&view, &LifetimeView::stop_signal);
        QSignalSpy refresh(&view, &LifetimeView::refresh_signal);
        QSignalSpy address(&view, &LifetimeView::address_signal);
        view.setAddresses({{1, "COM3"}});
        view.life_controls->start_btn->click();
        view.life_controls->stop_btn->click();
        view.life_system->refresh_btn->click();
        QCOMPARE(start.size(), 1);
        QCOMPARE(stop.size(), 1);
        QCOMPARE(refresh.size(), 1);
        QCOMPARE(address.size(), 1);
        QCOMPARE(address[0][0].toString(), QStringLiteral("COM3"));

        // The start lockout keeps Abort usable.
        view.enableUI(false);
        QVERIFY(!view.life_controls->start_btn->isEnabled());
        QVERIFY(view.life_controls->stop_btn->isEnabled());
        QVERIFY(!view.life_settings->isEnabled());

        const SettingsRecord r = view.getSettings();
        QCOMPARE(r.sectionNames(), QStringList({"SYSTEM", "JV", "LIFETIME", "DEVICE", "SAVE"}));
        QVERIFY(!view.life_save->save_btn->isHidden());  // a run can be saved again
        QCOMPARE(view.life_save->auto_label->text(), QStringLiteral("Save During Measurement"));

        // External and manual switching measure pixel 1 only.
        view.enableUI(true);
        view.life_device->switch_box->setCurrentIndex(2);
        QVERIFY(!view.life_device->pixel_spin->isEnabled());
        QCOMPARE(view.life_device->pixel_spin->maximum(), 1);
        QCOMPARE(view.getSettings().section("DEVICE").toIntList("pixel_list"), std::vector<long long>({1}));
    }

    void metricCurvesFollowForwardSweeps() {
        LifetimeView view;
        // Graphs follow the order of this list and not the pixel numbers: graph 0 is pixel 3 and
        // graph 1 is pixel 10.
        view.resetPlot({3, 10});
        const LifetimePlot* plot = view.life_plot;
        for (SingleYPlot* p : plot->plots) QCOMPARE(p->graphCount(), 2);
        QCOMPARE(plot->plots[0]->legend->itemCount(), 2);
        QCOMPARE(plot->plots[0]->graph(1)->name(), QStringLiteral("Pixel 10"));

        LifetimePass pass;
        pass.put(record("3", 1800.0, 20.0));
        // The value 99 marks the reverse sweep. If it were drawn, pixel 3 would have two points in
        // each plot instead of the one expected below.
        pass.put(record("3 Reverse", 1900.0, 99.0));
        pass.put(record("10", 3600.0, 18.0));
        view.plotData(pass);
        for (SingleYPlot* p : plot->plots)
            for (int g = 0; g < 2; ++g) QCOMPARE(p->graph(g)->data()->size(), 1);
        // Times arrive in seconds and are drawn in hours: 1800 / 3600 = 0.5.
        QCOMPARE(plot->plots[0]->graph(0)->data()->at(0)->key, 0.5);
        QCOMPARE(plot->plots[0]->graph(0)->data()->at(0)->value, 20.0);
        QCOMPARE(plot->plots[3]->graph(1)->data()->at(0)->value, 1.05);

        // A single pass shows: every point carries a marker.
        for (SingleYPlot* p : plot->plots)
            QCOMPARE(p->graph(0)->scatterStyle().shape(), QCPScatterStyle::ssDisc);

        // The four plot areas line up, whatever width each plot's value labels take.
        view.resize(900, 900);
        // These ranges need value labels of very different widths, so the areas would not line up
        // if each plot chose its own left margin.
        plot->plots[0]->yAxis->setRange(0.0, 123456.0);
        plot->plots[1]->yAxis->setRange(0.0, 1.0);
        plot->plots[2]->yAxis->setRange(-1e-7, 1e-7);
        // A plot works out the margin its labels need while it is drawn. The second round lets
        // plots drawn early in the first one take up a wider margin found later.
        for (int round = 0; round < 2; ++round)
            for (SingleYPlot* p : plot->plots) p->replot();
        for (SingleYPlot* p : plot->plots) {
            QCOMPARE(p->axisRect()->left(), plot->plots[0]->axisRect()->left());
            QCOMPARE(p->axisRect()->right(), plot->plots[0]->axisRect()->right());
        }

        // One time span for the four plots.
        plot->plots[0]->xAxis->setRange(2.0, 7.0);
        QCOMPARE(plot->plots[3]->xAxis->range().upper, 7.0);
        // The first change went from the top plot to the last; this one starts at the last, so the
        // link has to work in both directions.
        plot->plots[3]->xAxis->setRange(1.0, 4.0);
        QCOMPARE(plot->plots[1]->xAxis->range().lower, 1.0);

        // A new run clears every curve and the legend.
        view.resetPlot({1});
        QCOMPARE(plot->plots[0]->graphCount(), 1);
        QCOMPARE(plot->plots[0]->legend->itemCount(), 1);
        QCOMPARE(plot->plots[0]->graph(0)->data()->size(), 0);
    }

    // A gap of the run breaks every curve with points at its start (hours): a point
    // without a value between the passes around it; a curve without points stays empty.
    void aGapBreaksTheCurvesWithPoints() {
        LifetimeView view;
        view.resetPlot({3, 10});
        LifetimePass before;
        before.put(record("3", 0.0, 20.0));
        view.plotData(before);
        view.markGap(RunGap{1800.0, 5400.0, "gone"});
        LifetimePass after;
        after.put(record("3", 7200.0, 19.0));
        view.plotData(after);
        for (SingleYPlot* p : view.life_plot->plots) {
            QCPGraph* pixel3 = p->graph(0);
            QCOMPARE(pixel3->data()->size(), 3);
            QCOMPARE(pixel3->data()->at(1)->key, 0.5);
            QVERIFY(std::isnan(pixel3->data()->at(1)->value));
            QCOMPARE(pixel3->data()->at(2)->key, 2.0);
            QCOMPARE(p->graph(1)->data()->size(), 0);  // pixel 10 had no point yet
        }
    }

    void jvCurvesOfThePass() {
        LifetimeView view;
        std::vector<long long> all;
        for (int p = 1; p <= 12; ++p) all.push_back(p);
        view.resetPlot(all);
        const LifetimeJVPlot* jv = view.life_jv_plot;
        // Each of the 12 pixels has a forward and a reverse graph, which makes 24.
        QCOMPARE(jv->graph_jv->graphCount(), 24);
        std::set<QRgb> hues;
        for (int p = 1; p <= 12; ++p) {
            // Both directions of a pixel share one colour and are told apart by line style. The
            // set keeps distinct colours only, so a size of 12 means that no two pixels look
            // alike.
            hues.insert(jv->curves[p].forward.graph()->pen().color().rgb());
            QCOMPARE(jv->curves[p].reverse.graph()->pen().color(),
                     jv->curves[p].forward.graph()->pen().color());
        }
        QCOMPARE(int(hues.size()), 12);

        view.plotJVData(curve("11 Reverse", {0.0, 0.1, 0.2}));
        QCOMPARE(jv->curves[11].reverse.graph()->data()->size(), 3);
        // The sweep fills the plot with a margin: no point lies on the frame.
        const QCPRange x = jv->graph_jv->xAxis->range();
        // The sweep runs from 0.0 to 0.2 V, so the axis must reach past both ends, yet stay below
        // 0.3 so that the curve still fills the plot.
        QVERIFY(x.lower < 0.0 && x.upper > 0.2 && x.upper < 0.3);
        QCOMPARE(jv->curves[11].forward.graph()->data()->size(), 0);
        QCOMPARE(jv->curves[1].reverse.graph()->data()->size(), 0);
        view.plotJVData(curve("12", {0.0, 0.1}));
        view.plotJVData(curve("12 Reverse", {0.1, 0.0}));
        QCOMPARE(jv->curves[12].forward.graph()->pen().style(), Qt::SolidLine);
        QCOMPARE(jv->curves[12].reverse.graph()->pen().style(), Qt::DashLine);
        QCOMPARE(jv->curves[12].forward.graph()->data()->size(), 2);
        QCOMPARE(jv->curves[12].reverse.graph()->data()->size(), 2);
        // Each pass starts its curves from nothing.
        view.plotJVData(curve("12", {}));
        QCOMPARE(jv->curves[12].forward.graph()->data()->size(), 0);

        // A point without a reading keeps its place in the sweep but is not drawn, whether
        // it arrives in the first delivery of a sweep or in a later one.
        LiveSeries<double> v, j;
        SweepRecord growing{SweepLabel::pixel(10), {}, {}, std::nullopt, std::nullopt};
        // Each step plots the whole sweep so far, as a live measurement does. Steps 1 and 3 are
        // listed as unread by their index, so step 1 is first new and later part of the older
        // points.
        for (int k = 0; k < 4; ++k) {
            v.append(0.1 * k);
            j.append(k == 1 || k == 3 ? 0.0 : -0.01);
            growing.voltage = v.snapshot();
            growing.current_density = j.snapshot();
            if (k == 1 || k == 3) growing.unread.push_back(k);
            view.plotJVData(growing);
        }
        const auto drawn = jv->curves[10].forward.graph()->data();
        // Of the voltages 0.0, 0.1, 0.2 and 0.3 only the first and third have a reading. A size of
        // 2 also shows that points delivered again are not drawn twice.
        QCOMPARE(drawn->size(), 2);
        QCOMPARE(drawn->at(0)->key, 0.0);
        QCOMPARE(drawn->at(1)->key, 0.2);
    }

    // The T80 marks: a dotted line with its text per mark on the PCE plot, replaced as a
    // whole, gone with an empty list.
    void crossingMarksOnThePcePlot() {
        LifetimeView view;
        LifetimePlot* plot = view.life_plot;
        const int before = plot->plots[0]->itemCount();
        plot->crossings->setMarks(
            {{1.5, QStringLiteral("T80 Pixel 1")}, {2.0, QStringLiteral("T80 Pixel 2")}});
        QCOMPARE(plot->plots[0]->itemCount(), before + 4);
        auto* line = qobject_cast<QCPItemStraightLine*>(plot->plots[0]->item(before));
        QVERIFY(line);
        QCOMPARE(line->point1->coords().x(), 1.5);
        QCOMPARE(line->point2->coords().x(), 1.5);
        plot->crossings->setMarks({{2.0, QStringLiteral("T80 Pixel 2")}});
        QCOMPARE(plot->plots[0]->itemCount(), before + 2);
        plot->crossings->setMarks({});
        QCOMPARE(plot->plots[0]->itemCount(), before);
    }

    void errorDialog() {
        LifetimeView view;
        view.showErrorDialog("ValueError", "bad reply", QStringLiteral("trace line\n"));
        QVERIFY(view.error_dialog);
        QCOMPARE(view.error_dialog->text(), QStringLiteral("bad reply"));
        QCOMPARE(view.error_dialog->windowTitle(), QStringLiteral("An Error Has Occurred"));
        QVERIFY(view.error_dialog->detailedText().contains("trace line"));
        // A modal box would block the rest of the window while it is open.
        QVERIFY(!view.error_dialog->isModal());
    }
};

QTEST_MAIN(TestLifetimeView)
#include "tst_lifetimeview.moc"
