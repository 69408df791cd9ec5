// The licence and About windows: their layout and texts, and where the licence text
// comes from.
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QSignalSpy>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QtTest>

#include "ui/TavrinRC.h"
#include "views/AboutDialog.h"
#include "views/LicenseDialog.h"

using namespace sunvexa;

namespace {

// Drives the two help windows through their public widgets and compares texts, sizes and positions
// with fixed values. The licence cases put marked files into temporary folders, then either hand
// those folders to the static lookup or make one of them the current directory and let the dialog
// find its file there. Texts and layout settings are checked before a window is shown, positions
// only afterwards, since a layout gives its widgets their final geometry when the window appears.
// The closing click comes last because it hides the window.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}  // namespace

class TestHelpWindows : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, so every dialog built later takes on the
    // style sheet set on the application.
    void initTestCase() {
        rc::registerResources();
        qApp->setStyleSheet(rc::styleSheet());
    }

    // Each row drops the file that won in the row before, so the expected text moves one place
    // down the order. The last row leaves nothing on disk and must still yield a text.
    void licenseTextLookupOrder_data() {
        QTest::addColumn<QStringList>("present");  // "work", "internal", "program"
        QTest::addColumn<QString>("expected");
        QTest::newRow("working folder first") << QStringList{"work", "internal", "program"} << "work";
        QTest::newRow("then _internal there") << QStringList{"internal", "program"} << "internal";
        QTest::newRow("then beside the program") << QStringList{"program"} << "program";
        QTest::newRow("then the compiled-in copy") << QStringList{} << "GNU GENERAL PUBLIC LICENSE";
    }

    void licenseTextLookupOrder() {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        QTemporaryDir work;
        QTemporaryDir program;
        // The escapes are the UTF-8 bytes of an en dash and a u with umlaut, so the file holds 8
        // characters in 11 bytes.
        if (present.contains("work")) writeFile(work.filePath("LICENSE.txt"), "work \xE2\x80\x93 \xC3\xBC");
        if (present.contains("internal")) writeFile(work.filePath("_internal/LICENSE.txt"), "internal");
        if (present.contains("program")) writeFile(program.filePath("LICENSE.txt"), "program");
        // Both folders are passed in, so the process's current directory plays no part here,
        // unlike in licenseWindow.
        const QString text = LicenseDialog::licenseText(work.path(), program.path());
        QVERIFY2(text.startsWith(expected) || text.contains(expected), qPrintable(text.left(80)));
        // Read as Latin-1, the same bytes would give 11 characters instead of 8, and this
        // comparison would fail even though the text still starts with "work".
        if (expected == QLatin1String("work")) QCOMPARE(text, QStringLiteral("work \u2013 \u00FC"));  // UTF-8
    }

    // The first row has angle brackets that must survive as characters and not be taken for tags.
    // The second must be rendered, its heading and paragraph becoming two lines.
    void licenseWindow_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain text") << QByteArray("Terms: 1 < 2, see <https://127.0.0.1/>\n")
                                    << "Terms: 1 < 2, see <https://127.0.0.1/>";
        QTest::newRow("HTML") << QByteArray("<html><body><h1>Terms</h1><p>Use freely</p></body></html>")
                              << "Terms\nUse freely";
    }

    void licenseWindow() {
        QFETCH(QByteArray, file);
        QFETCH(QString, shown);
        QTemporaryDir work;
        writeFile(work.filePath("LICENSE.txt"), file);
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(work.path()));
        // The constructor has to read the licence, because the current directory is put back right
        // after it. Restoring it before the first check also keeps a failed check from leaving
        // later tests in a deleted folder.
        LicenseDialog dialog;
        QDir::setCurrent(before);

        QCOMPARE(dialog.windowTitle(), QStringLiteral("Tavrin Sunvexa License"));
        QVERIFY(!dialog.windowIcon().isNull());
        QCOMPARE(dialog.size(), QSize(550, 600));
        QVERIFY(dialog.text_box->isReadOnly());
        QCOMPARE(dialog.text_box->toPlainText().trimmed(), shown);
        QCOMPARE(dialog.close_button->text(), QStringLiteral("Close"));

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QRect box = dialog.text_box->geometry();
        const QRect close = dialog.close_button->geometry();
        // Of the 550 by 600 window this leaves less than 50 pixels of width for margins, and less
        // than 100 of height for margins and the button.
        QVERIFY(box.width() > 500 && box.height() > 500);  // the box fills the window
        QVERIFY(close.top() > box.bottom());               // the button is below it
        QVERIFY(close.right() >= box.right() - 2);         // at the right
        QTest::mouseClick(dialog.close_button, Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    }

    void aboutWindow() {
        AboutDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("About"));
        QVERIFY(!dialog.windowIcon().isNull());
        QCOMPARE(dialog.title_label->text(), QStringLiteral("Sunvexa v2.3.0"));
        QCOMPARE(dialog.title_label->font().pointSize(), 18);
        QCOMPARE(dialog.title_label->font().weight(), int(QFont::DemiBold));
        QCOMPARE(dialog.description_label->text(),
                 QStringLiteral(
                     "The Tavrin Sunvexa Software performs characterisation and lifetime measurements of "
                     "solar cells using the Tavrin Sunvexa Test System."));
        for (const char* name : {"Phosphor Icons", "Material Design Icons", "Qt", "license"})
            QVERIFY2(dialog.acknowledgement_label->text().contains(QLatin1String(name)), name);
        for (QLabel* label : {dialog.description_label, dialog.acknowledgement_label, dialog.notice_label})
            QVERIFY(label->wordWrap());
        QVERIFY(dialog.logo->renderer()->isValid());
        QCOMPARE(dialog.logo->renderer()->aspectRatioMode(), Qt::KeepAspectRatio);

        auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
        QVERIFY(grid);
        // Gives a widget's cell as row, column, row span and column span, so one comparison covers
        // all four.
        auto position = [grid](QWidget* w) {
            int row, column, rows, columns;
            grid->getItemPosition(grid->indexOf(w), &row, &column, &rows, &columns);
            return QList<int>{row, column, rows, columns};
        };
        // The logo spans rows 0 to 3 of column 0, with the title beside its first row and the
        // notice beside its last.
        QCOMPARE(position(dialog.logo), (QList<int>{0, 0, 4, 1}));
        QCOMPARE(position(dialog.title_label), (QList<int>{0, 1, 1, 1}));
        QCOMPARE(position(dialog.notice_label), (QList<int>{3, 1, 1, 1}));
        QVERIFY(grid->columnMinimumWidth(0) >= 300);
        QVERIFY(grid->columnMinimumWidth(1) >= 400);
        // Only column 1 stretches, so extra window width goes to the texts and not to the logo.
        QVERIFY(grid->columnStretch(1) > 0 && grid->columnStretch(0) == 0);

        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.logo->width() >= 300);
        const QRect license = dialog.license_button->geometry();
        const QRect close = dialog.close_button->geometry();
        QCOMPARE(dialog.license_button->text(), QStringLiteral("License"));
        QCOMPARE(dialog.close_button->text(), QStringLiteral("Close"));
        QVERIFY(license.right() < close.left());                                // License, then Close
        QVERIFY(close.right() >= dialog.notice_label->geometry().right() - 2);  // at the right
        QVERIFY(license.top() > dialog.notice_label->geometry().bottom());      // below the texts

        // The spy must exist before the click to count it. License is pressed while the window is
        // still open, as Close hides it.
        QSignalSpy licenseAsked(&dialog, &AboutDialog::license_signal);
        QTest::mouseClick(dialog.license_button, Qt::LeftButton);
        QCOMPARE(licenseAsked.size(), 1);
        QTest::mouseClick(dialog.close_button, Qt::LeftButton);
        QVERIFY(!dialog.isVisible());
    }
};

QTEST_MAIN(TestHelpWindows)
#include "tst_helpwindows.moc"
