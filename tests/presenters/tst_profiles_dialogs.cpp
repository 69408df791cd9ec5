// The real dialogs behind the profile questions and the folder chooser, driven by keys.
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "support/gui_support.h"
#include "ui/FileDialogs.h"

using namespace sunvexa;
using sunvexa::test::actOnNextModal;

namespace {

// Types into the child that holds the focus, where a real keystroke would land, and falls back to
// the window itself when nothing in it has the focus.
void press(QWidget* w, Qt::Key key) { QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, key); }

}  // namespace

class TestProfileDialogs : public QObject {
    Q_OBJECT
private slots:
    void questionDefaultsToNo() {
        // The answer is set up first because the dialog call below returns only once the dialog is
        // closed.
        actOnNextModal("Delete Profile?", [](QWidget* w) { press(w, Qt::Key_Return); });
        QVERIFY(!askYesNoDialog(nullptr, "Delete Profile?", "Are you sure?"));
    }
    void textDialogReturnsTextOrCancel() {
        actOnNextModal("Set Profile Name", [](QWidget* w) {
            QTest::keyClicks(w->focusWidget(), "Run 1");
            press(w, Qt::Key_Return);
        });
        // The optional keeps the two endings apart: confirmed text comes back as a value, while
        // Escape gives an optional with no value.
        QCOMPARE(askTextDialog(nullptr, "Set Profile Name", "name:"), std::optional<QString>("Run 1"));

        actOnNextModal("Set Profile Name", [](QWidget* w) { press(w, Qt::Key_Escape); });
        QCOMPARE(askTextDialog(nullptr, "Set Profile Name", "name:"), std::optional<QString>());
    }
    void folderChooserCancelGivesEmptyText() {
        QTemporaryDir dir;
        actOnNextModal("Select Directory", [](QWidget* w) { press(w, Qt::Key_Escape); });
        QCOMPARE(directoryFromDialog(nullptr, dir.path()), QString());
    }
};

QTEST_MAIN(TestProfileDialogs)
#include "tst_profiles_dialogs.moc"
