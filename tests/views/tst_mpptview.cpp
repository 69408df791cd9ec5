// The Max Power Point view headless: its signal wiring, the lockout, and what its plots
// draw from sweeps and tracking points.
#include <QSignalSpy>
#include <QtTest>
#include <cmath>

#include "storage/ProfileRestore.h"
#include "views/MaxPowerPointView.h"

using namespace sunvexa;

// Drives a real view through its public calls and child widgets, then reads the result back from
// signal spies, plot containers or the settings record. Each test slot builds its own view, so no
// state passes from one to the next and they can run in any order. The plot tests call
// createPlotItems and then resetPlot with the same targets before feeding points, and they feed
// seconds but read hours. The restore test is driven by a table: its _data slot supplies the rows,
// and the slot itself runs once per row.
class TestMaxPowerPointView : public QObject {
    Q_OBJECT

private slots:
    void buttonsAndBoxesEmitTheViewSignals() {
        MaxPowerPointView view;
        QSignalSpy start(&view, &MaxPowerPointView::start_signal);
        QSignalSpy stop(&view, &MaxPowerPointView::stop_signal);
        QSignalSpy refresh(&view, &MaxPowerPointView::refresh_signal);
        QSignalSpy saveProfile(&view, &MaxPowerPointView::profile_save_signal);
        QSignalSpy address(&view, &MaxPowerPointView::address_signal);

        QVERIFY(!view.mppt_controls->start_btn->isEnabled());  // no instrument yet
        // Start depends on the address box holding an entry, so filling the box both enables the
        // button and emits the address once.
        view.setAddresses({{1, QStringLiteral("COM3")}});
        QVERIFY(view.mppt_controls->start_btn->isEnabled());
        QCOMPARE(address.size(), 1);
        QCOMPARE(address.last().at(0).toString(), QStringLiteral("COM3"));
        view.mppt_controls->start_btn->click();
        view.mppt_controls->stop_btn->click();
        view.mppt_system->refresh_btn->click();
        view.mppt_controls->save_set_btn->click();
        QCOMPARE(start.size(), 1);
        QCOMPARE(stop.size(), 1);
        QCOMPARE(refresh.size(), 1);
        QCOMPARE(saveProfile.size(), 1);

        // A discovery that finds nothing empties the box: no signal, Start disabled.
        view.setAddresses({});
        // The spy counts from the start of the test, so a size still at 1 means that emptying the
        // box emitted nothing.
        QCOMPARE(address.size(), 1);
        QVERIFY(!view.mppt_controls->start_btn->isEnabled());

        // The lockout: panels and Start off, Abort usable; an address refill keeps Start off.
        view.enableUI(false);
        // Refilling during the lockout is the risky order: outside it the same call enables Start,
        // as seen above, so the view has to remember that it is locked.
        view.setAddresses({{1, QStringLiteral("COM3")}});
        QVERIFY(!view.mppt_controls->start_btn->isEnabled());
        QVERIFY(view.mppt_controls->stop_btn->isEnabled());
        for (QWidget* panel :
             {static_cast<QWidget*>(view.mppt_system), static_cast<QWidget*>(view.mppt_device),
              static_cast<QWidget*>(view.mppt_jv), static_cast<QWidget*>(view.mppt_settings),
              static_cast<QWidget*>(view.mppt_save)})
            QVERIFY(!panel->isEnabled());
        view.enableUI(true);
        // Unlocking takes account of the address that arrived during the lockout, so Start comes
        // back without another refill.
        QVERIFY(view.mppt_controls->start_btn->isEnabled());

        // QStringList equality includes the order, so moving a section in the record fails here as
        // much as losing one.
        QCOMPARE(view.getSettings().sectionNames(), QStringList({"SYSTEM", "DEVICE", "JV", "MPPT", "SAVE"}));
    }

    void curvesColoursLegendAndTime() {
        MaxPowerPointView view;
        const QStringList targets = {"smu1", "smu2"};
        view.createPlotItems(targets);
        view.resetPlot(targets);
        MaxPowerPointPlot* plot = view.mppt_plot;
        // No legend box before a curve has a point.
        QCOMPARE(plot->graph_mppt->legend->itemCount(), 0);
        QVERIFY(!plot->graph_mppt->legend->visible());
        QCOMPARE(plot->graph_j->legend->itemCount(), 0);
        // Colours follow the position in the target list, not the name: the first target is red
        // and the second cyan, alike in the plots checked here.
        QCOMPARE(plot->mppt_curves["smu1"].graph()->pen().color(), QColor(200, 0, 0));
        QCOMPARE(plot->mppt_curves["smu2"].graph()->pen().color(), QColor(0, 200, 200));
        QCOMPARE(plot->v_curves["smu2"].graph()->pen().color(), QColor(0, 200, 200));
        QCOMPARE(plot->mppt_curves["smu1"].graph()->pen().width(), 2);

        // The point's time is in seconds and the plots' keys are in hours: 5400 / 3600 = 1.5. One
        // call must add one point to each of the three curves of smu2.
        view.plotMetricsData(TrackingPoint{"smu2", 5400.0, 0.01, 0.8, -0.0125, std::nullopt});
        for (const auto* curves : {&plot->mppt_curves, &plot->j_curves, &plot->v_curves}) {
            QCOMPARE((*curves)["smu2"].graph()->data()->size(), 1);
            QCOMPARE((*curves)["smu2"].graph()->data()->at(0)->key, 1.5);
        }
        QCOMPARE(plot->v_curves["smu2"].graph()->data()->at(0)->value, 0.8);
        // The other target gets no placeholder point, which is also why it stays out of the
        // legend.
        QCOMPARE(plot->j_curves["smu1"].graph()->data()->size(), 0);
        // The legend names the tracked target only; its single point is drawn as a marker.
        QCOMPARE(plot->graph_mppt->legend->itemCount(), 1);
        QVERIFY(plot->graph_mppt->legend->visible());
        QVERIFY(plot->graph_mppt->legend->hasItemWithPlottable(plot->mppt_curves["smu2"].graph()));
        QCOMPARE(plot->mppt_curves["smu2"].graph()->scatterStyle().shape(), QCPScatterStyle::ssDisc);

        // Zooming the time of the power plot moves the other two.
        plot->graph_mppt->xAxis->setRange(0.25, 0.75);
        QCOMPARE(plot->graph_j->xAxis->range(), QCPRange(0.25, 0.75));
        QCOMPARE(plot->graph_v->xAxis->range(), QCPRange(0.25, 0.75));
        // The link has to work in both directions, so the range is now set on a different plot
        // with different numbers and read on the first.
        plot->graph_v->xAxis->setRange(1, 2);
        QCOMPARE(plot->graph_mppt->xAxis->range(), QCPRange(1, 2));

        // Sweeps: forward solid, reverse dashed in the target's colour.
        LiveSeries<double> v, j;
        v.append(0.0);
        j.append(-0.02);
        // The label alone chooses the curve: back("smu2") goes to the reverse curve of smu2 and
        // leaves its forward curve empty.
        view.plotJVData(
            SweepRecord{SweepLabel::back("smu2"), v.snapshot(), j.snapshot(), std::nullopt, std::nullopt});
        MaxPowerPointJVPlot* sweeps = view.mppt_jv_plot;
        QCOMPARE(sweeps->reverse_curves["smu2"].graph()->data()->size(), 1);
        QCOMPARE(sweeps->forward_curves["smu2"].graph()->data()->size(), 0);
        QCOMPARE(sweeps->reverse_curves["smu2"].graph()->pen().style(), Qt::DashLine);
        QCOMPARE(sweeps->reverse_curves["smu2"].graph()->pen().color(), QColor(0, 200, 200));

        // A new run drops the old curves and legend entries first.
        view.createPlotItems({"Pixel 3"});
        view.resetPlot({"Pixel 3"});
        // Were the two earlier targets kept, this count would be 3.
        QCOMPARE(plot->graph_mppt->graphCount(), 1);
        QCOMPARE(plot->graph_mppt->legend->itemCount(), 0);
        view.plotMetricsData(TrackingPoint{"Pixel 3", 60.0, 0.01, 0.8, -0.0125, std::nullopt});
        QCOMPARE(plot->graph_mppt->legend->itemCount(), 1);
        // The colour sequence starts again with the run, so a sole target gets the first colour
        // whatever its name.
        QCOMPARE(plot->mppt_curves["Pixel 3"].graph()->pen().color(), QColor(200, 0, 0));
        // One target owns two sweep curves here, forward and reverse, even before a sweep arrives.
        QCOMPARE(sweeps->graph_jv->graphCount(), 2);
    }

    // A gap of the tracking breaks the three curves of every tracked target at its start
    // (hours); a target without points keeps none.
    void aGapBreaksTheTrackingCurves() {
        MaxPowerPointView view;
        view.createPlotItems({"smu1", "smu2"});
        view.resetPlot({"smu1", "smu2"});
        view.plotMetricsData(TrackingPoint{"smu1", 0.0, 0.01, 0.8, -0.0125, std::nullopt});
        // The gap starts at 1800 s, which is 0.5 h, between the points at 0 h and 1 h. The curve
        // therefore holds three entries, the middle one a NaN, at which QCustomPlot interrupts the
        // line.
        view.markGap(RunGap{1800.0, 3600.0, "gone"});
        view.plotMetricsData(TrackingPoint{"smu1", 3600.0, 0.01, 0.8, -0.0125, std::nullopt});
        MaxPowerPointPlot* plot = view.mppt_plot;
        for (const auto* curves : {&plot->mppt_curves, &plot->j_curves, &plot->v_curves}) {
            const QCPGraph* smu1 = (*curves)["smu1"].graph();
            QCOMPARE(smu1->data()->size(), 3);
            QCOMPARE(smu1->data()->at(1)->key, 0.5);
            // NaN compares unequal even to itself, so the value has to be tested with isnan.
            QVERIFY(std::isnan(smu1->data()->at(1)->value));
            QCOMPARE((*curves)["smu2"].graph()->data()->size(), 0);
        }
    }

    // The widget-free restore of the command line gives the record the panels give.
    void profileRestoreMatchesThePanels_data() {
        // The column names and types must match the QFETCH calls of the test, which look them up
        // by name at run time.
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::newRow("defaults") << "MPPT"
                                  << "duration"
                                  << "24.0";
        QTest::newRow("no pixel") << "DEVICE"
                                  << "pixel"
                                  << "None";
        QTest::newRow("pixel 13") << "DEVICE"
                                  << "pixel"
                                  << "13";
        QTest::newRow("manual") << "DEVICE"
                                << "system_type"
                                << "2";
        QTest::newRow("external") << "DEVICE"
                                  << "system_type"
                                  << "1";
        QTest::newRow("both channels") << "DEVICE"
                                       << "channels"
                                       << "['smu1', 'smu2']";
        // No row states an expected result. For entries like these, which the panels may not keep
        // as stored, the test asks only that both routes end at the same value.
        QTest::newRow("minimum above maximum") << "MPPT"
                                               << "min_v"
                                               << "12.0";
        QTest::newRow("perturbation below the box") << "MPPT"
                                                    << "perturb_v"
                                                    << "0.05";
        QTest::newRow("interval too long") << "MPPT"
                                           << "interval"
                                           << "1000";
        QTest::newRow("threshold rounded") << "MPPT"
                                           << "threshold"
                                           << "0.000123";
        QTest::newRow("duration clamped") << "MPPT"
                                          << "duration"
                                          << "1e9";
    }
    void profileRestoreMatchesThePanels() {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, stored);
        // Each row starts from the full default record and overwrites one entry, so a mismatch
        // points to that entry or to one that depends on it.
        TextRecord text = TextRecord::fromSettings(ProfileRestore::defaultMaxPowerPointRecord());
        text.section(section).set(key, stored);
        // These two rows also need a single channel. The tag is a plain char pointer, so
        // QByteArray is used to compare the text and not the address. Renaming either row without
        // changing this condition would silently drop the channel setting.
        if (QTest::currentDataTag() == QByteArray("manual") ||
            QTest::currentDataTag() == QByteArray("external"))
            text.section("DEVICE").set("channels", "['smu2']");
        MaxPowerPointView view;
        view.setSettings(text);
        // The restore writes into a record that already holds the defaults, the same starting
        // point from which the text was made.
        SettingsRecord restored = ProfileRestore::defaultMaxPowerPointRecord();
        ProfileRestore::restoreMaxPowerPoint(restored, text);
        const SettingsRecord shown = view.getSettings();
        // The panels' record is the reference: each of its keys must have an equal value in the
        // restored one, and a failure prints the key with both values.
        for (const QString& name : shown.sectionNames())
            for (const auto& [k, v] : shown.section(name).items())
                QVERIFY2(restored.section(name).value(k) == v,
                         qPrintable(name + "." + k + ": " + settingToText(v) + " vs " +
                                    settingToText(restored.section(name).value(k))));
    }

    void errorBoxWithAndWithoutTrace() {
        MaxPowerPointView view;
        view.showErrorDialog("ValueError", "bad reply");
        QVERIFY(view.error_dialog);
        QCOMPARE(view.error_dialog->text(), QStringLiteral("bad reply"));
        QVERIFY(view.error_dialog->detailedText().isEmpty());
        // A QPointer turns null if its dialog is deleted. A raw pointer could dangle, and a new
        // box placed at the same address would then look like the old one.
        QPointer<QMessageBox> first = view.error_dialog;
        view.showErrorDialog("ValueError", "worse", QStringLiteral("  File x\n"));
        QVERIFY(view.error_dialog != first);
        // The trace passed in does not contain "worse", so the details must hold the message as
        // well as the trace.
        QVERIFY(view.error_dialog->detailedText().contains("worse"));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included below, after the
// class definition.
QTEST_MAIN(TestMaxPowerPointView)
#include "tst_mpptview.moc"
