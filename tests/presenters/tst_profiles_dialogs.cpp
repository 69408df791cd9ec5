// The real dialogs behind the profile questions and the folder chooser, driven by keys.
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "ui/FileDialogs.h"

using namespace sunvexa;

namespace {

// Waits for the next modal dialog, checks its title, then acts on it; closes any dialog
// still open after 5 s so a failing test ends.
void whenModal(const QString& title, std::function<void(QWidget*)> act) {
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, title, act] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        poll->stop();
        poll->deleteLater();
        QCOMPARE(w->windowTitle(), title);
        act(w);
    });
    poll->start();
    QTimer::singleShot(5000, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
}

void press(QWidget* w, Qt::Key key) { QTest::keyClick(w->focusWidget() ? w->focusWidget() : w, key); }

}  // namespace

class TestProfileDialogs : public QObject {
    Q_OBJECT
private slots:
    void questionDefaultsToNo() {
        whenModal("Delete Profile?", [](QWidget* w) { press(w, Qt::Key_Return); });
        QVERIFY(!askYesNoDialog(nullptr, "Delete Profile?", "Are you sure?"));
    }
    void textDialogReturnsTextOrCancel() {
        whenModal("Set Profile Name", [](QWidget* w) {
            QTest::keyClicks(w->focusWidget(), "Run 1");
            press(w, Qt::Key_Return);
        });
        QCOMPARE(askTextDialog(nullptr, "Set Profile Name", "name:"), std::optional<QString>("Run 1"));

        whenModal("Set Profile Name", [](QWidget* w) { press(w, Qt::Key_Escape); });
        QCOMPARE(askTextDialog(nullptr, "Set Profile Name", "name:"), std::optional<QString>());
    }
    void folderChooserCancelGivesEmptyText() {
        QTemporaryDir dir;
        whenModal("Select Directory", [](QWidget* w) { press(w, Qt::Key_Escape); });
        QCOMPARE(directoryFromDialog(nullptr, dir.path()), QString());
    }
};

QTEST_MAIN(TestProfileDialogs)
#include "tst_profiles_dialogs.moc"
