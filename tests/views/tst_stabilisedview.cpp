// The Stabilised Current view on its own: its buttons and boxes reach its signals, the
// start lockout follows the addresses, and the plot, prompt and error box show what the
// presenter hands them.
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <cmath>

#include "base/Errors.h"
#include "base/LiveSeries.h"
#include "storage/ProfileRestore.h"
#include "views/StabilisedView.h"

using namespace sunvexa;

// Drives a stabilised-current view through its child widgets and the calls a presenter would make,
// then reads the outcome from signal spies, settings records, plotted graphs and dialog texts. The
// tests share no view: each builds its own, and the restore test builds a fresh one per case. Plot
// tests follow the order of a run: reset the plot, add a curve for a pixel, then hand over ever
// longer snapshots of the same series.
class TestStabilisedView : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the test functions, so the registration covers them all.
    void initTestCase() { registerLiveTypes(); }

    void controlsReachTheSignals() {
        StabilisedView view;
        QSignalSpy start(&view, &StabilisedView::start_signal);
        QSignalSpy stop(&view, &StabilisedView::stop_signal);
        QSignalSpy refresh(&view, &StabilisedView::refresh_signal);
        QSignalSpy profileSave(&view, &StabilisedView::profile_save_signal);
        QSignalSpy dataSave(&view, &StabilisedView::data_save_signal);
        QSignalSpy address(&view, &StabilisedView::address_signal);

        // An empty device map: no address, no signal, no start.
        view.setAddresses({});
        QVERIFY(!view.stabilised_controls->start_btn->isEnabled());
        QCOMPARE(address.count(), 0);
        // The signal is counted straight after the call, with no event loop in between, so filling
        // the list must emit the chosen address synchronously and just once.
        view.setAddresses({{1, QStringLiteral("192.168.0.7")}});
        QVERIFY(view.stabilised_controls->start_btn->isEnabled());
        QCOMPARE(address.count(), 1);
        QCOMPARE(address.at(0).at(0).toString(), QStringLiteral("192.168.0.7"));

        // click() does nothing on a disabled button, so this step depends on the address set
        // above.
        view.stabilised_controls->start_btn->click();
        view.stabilised_controls->stop_btn->click();
        view.stabilised_system->refresh_btn->click();
        view.stabilised_controls->save_set_btn->click();
        view.stabilised_save->save_btn->click();
        QCOMPARE(start.count() + stop.count() + refresh.count() + profileSave.count() + dataSave.count(), 5);

        // The lockout keeps start off, also when the addresses are refilled meanwhile.
        view.enableUI(false);
        view.setAddresses({{1, QStringLiteral("COM4")}});
        QVERIFY(!view.stabilised_controls->start_btn->isEnabled());
        QVERIFY(!view.stabilised_settings->isEnabled());
        QVERIFY(view.stabilised_controls->stop_btn->isEnabled());
        // Start comes back without another setAddresses call: the view must combine the lockout
        // with the list filled during it, here COM4.
        view.enableUI(true);
        QVERIFY(view.stabilised_controls->start_btn->isEnabled());
    }

    void settingsInSectionOrder() {
        StabilisedView view;
        view.stabilised_settings->voltage_spin->setValue(0.6);
        const SettingsRecord record = view.getSettings();
        QCOMPARE(record.sectionNames(), (QStringList{"SYSTEM", "STABILISED", "DEVICE", "SAVE"}));
        QCOMPARE(record.section("STABILISED").toDouble("voltage"), 0.6);
        // Manual switching frees the channel box.
        view.stabilised_device->switch_box->setCurrentIndex(2);
        QVERIFY(view.stabilised_system->smu_box->isEnabled());
    }

    // A profile restored by the view equals the one the command line restores without
    // widgets: the same limits, roundings and fallbacks.
    void restoreMatchesTheWidgetFreeRestore() {
        const QList<QList<QPair<QString, QString>>> cases = {
            {{"voltage", "12.0"}, {"duration", "0.001"}, {"interval", "301"}},
            {{"voltage", "-0.456"}, {"duration", "2.345"}, {"interval", "0.125"}, {"shutter", "4"}},
            {},  // every key missing: the fallbacks
        };
        for (const auto& texts : cases) {
            // Begin with a full default record so the other sections are present, then empty
            // STABILISED so that only the case's own keys remain in it.
            TextRecord stored = TextRecord::fromSettings(ProfileRestore::defaultStabilisedRecord());
            stored.section("STABILISED") = TextSection();
            for (const auto& [key, text] : texts) stored.section("STABILISED").set(key, text);
            StabilisedView view;
            view.setSettings(stored);
            // The record is filled in place. It starts from the defaults, and the expected values
            // come from this path instead of being written out per case.
            SettingsRecord record = ProfileRestore::defaultStabilisedRecord();
            ProfileRestore::restoreStabilisedRecord(record, stored);
            QCOMPARE(view.getSettings().section("STABILISED"), record.section("STABILISED"));
            QCOMPARE(view.getSettings().section("DEVICE"), record.section("DEVICE"));
        }
        TextRecord noSection = TextRecord::fromSettings(ProfileRestore::defaultStabilisedRecord());
        TextRecord partial;
        // Only SYSTEM is copied. A missing key falls back, as in the empty case above, but a
        // missing section must throw.
        partial.section("SYSTEM") = *noSection.find("SYSTEM");
        SettingsRecord record = ProfileRestore::defaultStabilisedRecord();
        QVERIFY_EXCEPTION_THROWN(ProfileRestore::restoreStabilisedRecord(record, partial), ValueError);
    }

    void fourPixelsGiveFourCurves() {
        StabilisedView view;
        view.resetPlot(4);
        QCustomPlot* plot = view.stabilised_plot->graph_stabilised;
        // A set drops duplicates, so a size of 4 at the end proves that no two pixels share a
        // colour.
        QSet<QRgb> colours;
        // The pixels come out of numerical order to show that graph indices follow the order of
        // adding: graph 0 is pixel 3 and graph 3 is pixel 2.
        for (const char* pixel : {"3", "1", "4", "2"}) {
            view.addCurve(SweepLabel::parse(QString::fromLatin1(pixel)));
            LiveSeries<double> t, j;
            for (int k = 0; k < 3; ++k) {
                t.append(10.0 * k);
                j.append(-0.02 - 0.001 * k);
                // Each call passes the series from its beginning, with 1, 2 and then 3 points. The
                // view must replace the curve's data; appending would leave 1 + 2 + 3 = 6 points
                // instead of 3.
                view.plotData(StabilisedHold{0, t.snapshot(), Series(), j.snapshot()});
            }
            colours.insert(plot->graph(plot->graphCount() - 1)->pen().color().rgb());
        }
        QCOMPARE(plot->graphCount(), 4);
        QCOMPARE(plot->legend->itemCount(), 4);
        QCOMPARE(colours.size(), 4);
        QCOMPARE(plot->graph(0)->name(), QStringLiteral("Pixel 3"));
        QCOMPARE(plot->graph(3)->name(), QStringLiteral("Pixel 2"));
        QCOMPARE(plot->graph(3)->data()->size(), 3);  // the whole series, once
        QCOMPARE(plot->graph(3)->data()->at(2)->key, 20.0);
        view.resetPlot(1);
        QCOMPARE(plot->graphCount(), 0);
        // After a reset, -1 stands for no current pixel.
        QCOMPARE(view.stabilised_plot->current_pixel, -1);

        // The current is scaled by 1000 for display, so -0.0201 reads -20.1 in mA, while the time
        // stays in seconds. The value texts end in a space that separates them from the unit.
        view.stabilised_plot->updateLabels({12.5, -0.0201});
        QCOMPARE(view.stabilised_plot->x_value->text(), QStringLiteral("12.5 "));
        QCOMPARE(view.stabilised_plot->x_unit->text(), QStringLiteral("s"));
        QCOMPARE(view.stabilised_plot->y_value->text(), QStringLiteral("-20.1 "));
        QCOMPARE(view.stabilised_plot->y_unit->text(), QStringLiteral("mA.cm<sup>-2</sup>"));
    }

    // A gap of the run (seconds from its start) breaks the held pixel's curve at the gap's
    // start in the hold's time.
    void aGapBreaksTheHeldPixelsCurve() {
        StabilisedView view;
        view.resetPlot(2);
        view.addCurve(SweepLabel::parse("2"));
        LiveSeries<double> t, j;
        const auto reading = [&](double at) {
            t.append(at);
            j.append(-0.02);
            // The last field, 300.0, is the hold's start in run seconds, while the series counts
            // from the start of the hold.
            view.plotData(StabilisedHold{2, t.snapshot(), Series(), j.snapshot(), 300.0});
        };
        reading(0.0);
        reading(10.0);
        // The gap begins at 315 - 300 = 15 s in the hold's time, between the readings at 10 and
        // 100.
        view.markGap(RunGap{315.0, 400.0, "gone"});
        reading(100.0);
        const QCPGraph* curve = view.stabilised_plot->active_curve;
        // Three readings plus one break point. The last snapshot holds only the readings, so the
        // view has to keep the gap itself and put it back whenever it redraws.
        QCOMPARE(curve->data()->size(), 4);
        QCOMPARE(curve->data()->at(2)->key, 15.0);
        // QCustomPlot interrupts a line at a NaN value, which keeps 10 s and 100 s from being
        // joined.
        QVERIFY(std::isnan(curve->data()->at(2)->value));
        QCOMPARE(curve->data()->at(3)->key, 100.0);
    }

    void promptAndErrorBox() {
        StabilisedView view;
        QString text;
        // Queue this before showing the prompt: showSwitchDialog blocks until the dialog is
        // finished, and the timer fires inside that wait. Queued afterwards, it would never be
        // reached.
        QTimer::singleShot(0, &view, [&] {
            text = view.pixel_switch_dialog->text();
            view.pixel_switch_dialog->done(QMessageBox::Ok);
        });
        QSignalSpy closed(view.pixel_switch_dialog, &QDialog::finished);
        view.showSwitchDialog(7);
        QCOMPARE(text, QStringLiteral("Connect to pixel 7"));
        QCOMPARE(closed.count(), 1);

        view.showErrorDialog("ValueError", "bad reply", QStringLiteral("frame 1\n"));
        // Unlike the prompt, this call returns with nobody closing the box. The check also ends
        // the test on a null pointer before the lines below dereference it.
        QVERIFY(view.error_dialog);
        QCOMPARE(view.error_dialog->text(), QStringLiteral("bad reply"));
        QVERIFY(view.error_dialog->detailedText().contains("bad reply"));
        QVERIFY(view.error_dialog->detailedText().contains("frame 1"));
        QCOMPARE(view.error_dialog->windowTitle(), QStringLiteral("An Error Has Occurred"));
    }
};

QTEST_MAIN(TestStabilisedView)
#include "tst_stabilisedview.moc"
