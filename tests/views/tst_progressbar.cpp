// The progress bar every measurement tab shows below its controls, headless.
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QtTest>
#include <memory>

#include "views/JVView.h"
#include "views/LifetimeView.h"
#include "views/MaxPowerPointView.h"
#include "views/StabilisedView.h"

using namespace sunvexa;

class TestProgressBar : public QObject {
    Q_OBJECT

private slots:
    // In each of the four tabs the bar is in the controls panel, in a row below its
    // buttons, spanning the panel.
    void belowTheControlsInEveryTab() {
        std::vector<std::unique_ptr<MeasurementView>> views;
        views.push_back(std::make_unique<JVView>());
        views.push_back(std::make_unique<LifetimeView>());
        views.push_back(std::make_unique<MaxPowerPointView>());
        views.push_back(std::make_unique<StabilisedView>());
        for (const auto& view : views) {
            auto* controls = qobject_cast<Controls*>(view->progress_bar->parentWidget());
            QVERIFY2(controls, view->metaObject()->className());
            auto* grid = qobject_cast<QGridLayout*>(controls->layout());
            QVERIFY(grid);
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(grid->indexOf(view->progress_bar), &row, &column, &rows, &columns);
            int buttonRow = 0, unused = 0;
            grid->getItemPosition(grid->indexOf(controls->settings_box), &buttonRow, &unused, &unused,
                                  &unused);
            QVERIFY(row > buttonRow);
            QCOMPARE(columns, grid->columnCount());
        }
    }

    // With the application's style sheet the text shows wherever it falls: over the
    // empty part of the bar (a low percentage, "stopping…") as over the filled part.
    void textReadableOverTheEmptyPart() {
        const QString before = qApp->styleSheet();
        QFile sheet(QStringLiteral(":/tavrin-stylesheet"));
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        LifetimeView view;
        view.resize(1400, 900);
        view.show();
        const auto darkPixelsAtTheCentre = [&view] {
            QCoreApplication::processEvents();
            const QImage image = view.progress_bar->grab().toImage();
            int dark = 0;
            for (int x = image.width() / 2 - 30; x < image.width() / 2 + 30; ++x)
                for (int y = 2; y < image.height() - 2; ++y) dark += qGray(image.pixel(x, y)) < 100;
            return dark;
        };
        view.showProgress(10);
        QVERIFY(darkPixelsAtTheCentre() > 20);
        view.showProgress(0, QStringLiteral("stopping…"));
        QVERIFY(darkPixelsAtTheCentre() > 20);
        // The longest note fits in the bar whole.
        for (const QString& note : {QStringLiteral("stopping…"), QStringLiteral("waiting for pixel 12")}) {
            view.showProgress(30, note);
            QCoreApplication::processEvents();
            QVERIFY2(QFontMetrics(view.progress_bar->font()).horizontalAdvance(note) + 8 <=
                         view.progress_bar->width(),
                     qPrintable(QStringLiteral("%1 px wide").arg(view.progress_bar->width())));
        }
        qApp->setStyleSheet(before);
    }

    void percentStoppingAndUnknown() {
        LifetimeView view;
        QProgressBar* bar = view.progress_bar;
        view.showProgress(42);
        QCOMPARE(bar->value(), 42);
        QCOMPARE(bar->text(), QStringLiteral("42 %"));
        view.showProgress(43, QStringLiteral("stopping…"));
        QCOMPARE(bar->value(), 43);
        QCOMPARE(bar->text(), QStringLiteral("stopping…"));
        // Not known yet: a busy bar.
        view.showProgress(-1);
        QCOMPARE(bar->maximum(), 0);
        view.showProgress(100);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->text(), QStringLiteral("100 %"));
    }
};

QTEST_MAIN(TestProgressBar)
#include "tst_progressbar.moc"
