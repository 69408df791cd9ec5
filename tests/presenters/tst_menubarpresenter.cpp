// The menu bar and its presenter: every entry as laid out, the three signals, the
// start-up option in the settings store, the manual page and the two help windows.
#include <QApplication>
#include <QDesktopServices>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include "presenters/MenuBarPresenter.h"
#include "support/gui_support.h"
#include "ui/TavrinRC.h"

using namespace sunvexa;

namespace {

// The colour of the most opaque pixel of an icon drawn at 32 px (invalid for a blank one).
QColor glyphColour(const QIcon& icon) {
    // An icon with no image gives an image of size 0 by 0, so neither loop runs and the returned
    // colour stays invalid.
    const QImage image = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor best;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The strict comparison keeps the first of several equally opaque pixels, row by row,
            // and never takes a fully transparent one. Alphas of 0, 120, 255, 255 select the 120
            // first, then the first 255.
            if (c.alpha() > (best.isValid() ? best.alpha() : 0)) best = c;
        }
    }
    // QColor equality includes alpha, so a glyph whose strongest pixel has alpha 240 would not
    // equal the opaque m_tint even with the same red, green and blue.
    if (best.isValid()) best.setAlpha(255);
    return best;
}

}  // namespace

// Receives the addresses the presenter asks the desktop to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Must stay a slot taking one QUrl: QDesktopServices finds it by the name "open" given to
    // setUrlHandler, not by a function pointer.
    void open(const QUrl& url) { opened << url; }
};

// Qt Test runs initTestCase once and init before each test. The palette and the settings store
// outlast a single test, while every test builds its own view.
class TestMenuBarPresenter : public QObject {
    Q_OBJECT

    std::unique_ptr<test::IsolatedSettings> m_settings;
    const QColor m_tint = QColor(0xAC, 0x1B, 0x2C);

private slots:
    void initTestCase() {
        rc::registerResources();
        m_settings = std::make_unique<test::IsolatedSettings>();
        // A distinctive button-text colour, so tinted icons can be told from the others.
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::ButtonText, m_tint);
        // Set before any test builds a view, so the tint is already in place when icons are made.
        QApplication::setPalette(palette);
    }

    // Without this, the option written by one test could reach the next; startupOptionIsStored
    // relies on its key being absent at first.
    void init() { m_settings->clear(); }

    void entriesAsLaidOut() {
        MenuBarView view;
        QCOMPARE(view.actions().size(), 2);
        QCOMPARE(view.actions().at(0)->text(), QStringLiteral("&File"));
        QCOMPARE(view.actions().at(1)->text(), QStringLiteral("&Help"));

        // An entry with empty text stands for a separator, and its other fields are then not
        // compared.
        struct Entry {
            QString text;
            QString tip;
            QString shortcut;
            // None expects a null icon, Plain an icon in some colour other than m_tint, and Tinted
            // one in exactly m_tint.
            enum { None, Plain, Tinted } icon;
        };
        const QList<Entry> file = {
            {"&Search for Test Systems", "Search for connected Source Measure Units over USB and Ethernet",
             "", Entry::Plain},
            {"", "", "", Entry::None},
            {"&Exit", "Exit application", "Ctrl+Q", Entry::Plain},
        };
        const QList<Entry> help = {
            {"&User Manual", "Open a browser to view the user manual", "", Entry::Tinted},
            {"", "", "", Entry::None},
            {"Check for updates", "Check for updates to the software", "", Entry::Tinted},
            {"Check for updates on startup", "Set the software to automatically check for updates on startup",
             "", Entry::None},
            {"", "", "", Entry::None},
            {"&View License", "View the software license", "", Entry::Tinted},
            {"&About", "View software information", "", Entry::Tinted},
        };
        // A failing QCOMPARE returns only from this lambda, so a mismatch in the File menu still
        // lets the Help menu be checked; the test is marked failed all the same.
        auto check = [this](QMenu* menu, const QList<Entry>& entries) {
            const QList<QAction*> actions = menu->actions();
            // Guards the indexing below: with unequal sizes the lambda returns here, before
            // actions[i] could run past the end.
            QCOMPARE(actions.size(), entries.size());
            for (int i = 0; i < entries.size(); ++i) {
                const Entry& e = entries[i];
                QAction* a = actions[i];
                QCOMPARE(a->isSeparator(), e.text.isEmpty());
                if (a->isSeparator()) continue;
                QCOMPARE(a->text(), e.text);
                QCOMPARE(a->statusTip(), e.tip);
                QCOMPARE(a->shortcut(), QKeySequence(e.shortcut));
                QCOMPARE(a->icon().isNull(), e.icon == Entry::None);
                if (e.icon == Entry::None) continue;
                const QColor colour = glyphColour(a->icon());
                // An icon can be non-null and still draw nothing, which the null check above does
                // not notice.
                QVERIFY2(colour.isValid(), qPrintable(e.text + " has a blank icon"));
                // Checks both directions: a Tinted icon must match m_tint, and a Plain one such as
                // "&Exit" must differ from it.
                QCOMPARE(colour == m_tint, e.icon == Entry::Tinted);
            }
        };
        check(view.file_menu, file);
        check(view.help_menu, help);
        QVERIFY(view.update_on_startup_action->isCheckable());
        QVERIFY(!view.update_on_startup_action->isChecked());
    }

    void actionsBecomeSignals() {
        MenuBarView view;
        MenuBarPresenter presenter(&view);
        QSignalSpy search(&presenter, &MenuBarPresenter::search_signal);
        QSignalSpy exit(&presenter, &MenuBarPresenter::exit_signal);
        QSignalSpy update(&presenter, &MenuBarPresenter::update_signal);
        view.search_action->trigger();
        view.exit_action->trigger();
        view.update_action->trigger();
        // A second trigger shows that each press gives its own signal, hence the count of 2 below.
        view.update_action->trigger();
        view.update_on_startup_action->trigger();  // no action of its own
        QCOMPARE(search.size(), 1);
        QCOMPARE(exit.size(), 1);
        QCOMPARE(update.size(), 2);
        // Triggering a checkable action toggles it, so the unchecked option now reads as 1.
        QCOMPARE(presenter.getUpdateOnStartup(), 1);
    }

    void startupOptionIsStored() {
        MenuBarView view;
        MenuBarPresenter presenter(&view);
        QCOMPARE(presenter.readMenuConfig(), false);  // missing key
        QVERIFY(!view.update_on_startup_action->isChecked());

        presenter.writeMenuConfig();
        QCOMPARE(QSettings().value("presenters.MenuBarPresenter/update_on_startup").toInt(), 0);
        view.update_on_startup_action->setChecked(true);
        presenter.writeMenuConfig();
        QCOMPARE(QSettings().value("presenters.MenuBarPresenter/update_on_startup").toInt(), 1);

        // A second view and presenter share only the settings store with the first pair, so the
        // tick found after readMenuConfig has to come from the stored 1.
        MenuBarView next;
        MenuBarPresenter again(&next);
        QCOMPARE(again.readMenuConfig(), true);
        QVERIFY(next.update_on_startup_action->isChecked());
        again.setUpdateOnStartup(false);
        QCOMPARE(again.getUpdateOnStartup(), 0);
    }

    void manualOpensConfiguredPage() {
        qputenv("SUNVEXA_MANUAL_URL", "https://127.0.0.1:9/manual");
        UrlRecorder recorder;
        // Diverts https addresses to the recorder, so the test starts no browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
        MenuBarView view;
        MenuBarPresenter presenter(&view);
        view.manual_action->trigger();
        // The handler and the variable are removed before the comparison, because a failing
        // QCOMPARE returns at once and would leave them set for later tests.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        qunsetenv("SUNVEXA_MANUAL_URL");
        QCOMPARE(recorder.opened, QList<QUrl>{QUrl("https://127.0.0.1:9/manual")});
    }

    // Both windows exist from the start, hidden; showing does not block; the About
    // window's "License" button and "&View License" show the one licence window, which
    // keeps its content; closing the child windows closes both.
    void helpWindows() {
        MenuBarView view;
        MenuBarPresenter presenter(&view);
        LicenseDialog* license = presenter.licenseDialog();
        AboutDialog* about = presenter.aboutDialog();
        QVERIFY(license && about);
        QVERIFY(!license->isVisible() && !about->isVisible());

        view.about_action->trigger();  // returns at once: the window is not modal
        QVERIFY(about->isVisible());
        QVERIFY(!about->isModal());
        QVERIFY(!QApplication::activeModalWidget());

        QTest::mouseClick(about->license_button, Qt::LeftButton);
        QVERIFY(license->isVisible());
        const QString text = license->text_box->toPlainText();
        QVERIFY(text.contains(QStringLiteral("GNU GENERAL PUBLIC LICENSE")));
        QVERIFY(text.contains(QStringLiteral("<https://fsf.org/>")));  // shown as plain text
        // The position serves as a marker: a rebuilt window or reloaded text would start at the
        // top again, and the later check for 200 would fail.
        license->text_box->verticalScrollBar()->setValue(200);
        QTest::mouseClick(license->close_button, Qt::LeftButton);
        QVERIFY(!license->isVisible());

        view.license_action->trigger();
        QVERIFY(license->isVisible());
        QCOMPARE(presenter.licenseDialog(), license);
        // findChildren searches the whole tree below the view, so a second licence window created
        // by the menu entry would raise this count.
        QCOMPARE(view.findChildren<LicenseDialog*>().size(), 1);
        QCOMPARE(license->text_box->toPlainText(), text);
        QCOMPARE(license->text_box->verticalScrollBar()->value(), 200);

        // Both windows are open here: the licence was just shown again, and the About window has
        // stayed open since its action was triggered.
        presenter.closeChildWindows();
        QVERIFY(!license->isVisible() && !about->isVisible());
        presenter.closeChildWindows();  // nothing open: nothing happens
    }
};

// Supplies main with a QApplication, which the widgets need. The moc include after it is required
// because classes with Q_OBJECT are defined in this source file.
QTEST_MAIN(TestMenuBarPresenter)
#include "tst_menubarpresenter.moc"
