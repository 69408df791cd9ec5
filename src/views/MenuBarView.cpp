/*
 * Creates the File and Help menus and leaves their entries in public QAction members for other
 * code to connect to. The constructor does all the work through one helper, and no entry is
 * connected to anything here.
 */
#include "views/MenuBarView.h"

#include <QApplication>
#include <QPalette>

#include "ui/TavrinRC.h"

namespace sunvexa {

namespace {
// The menu owns the new action, so nobody has to delete it. The tip is a status tip: it appears in
// the window's status bar while the entry is hovered, not as a pop-up.
QAction* addEntry(QMenu* menu, const QIcon& icon, const QString& text, const QString& tip) {
    QAction* action = menu->addAction(icon, text);
    action->setStatusTip(tip);
    return action;
}
}  // namespace

MenuBarView::MenuBarView(QWidget* parent) : QMenuBar(parent) {
    // Read once, so icons already drawn keep their colour if the palette changes later.
    const QColor tint = QApplication::palette().color(QPalette::ButtonText);
    // Untinted icons are drawn in the icon font's usual dark grey.
    const QColor plain(50, 50, 50);

    // The ampersand marks the letter that opens the menu together with Alt, here F.
    file_menu = addMenu(QStringLiteral("&File"));
    search_action = addEntry(
        file_menu, rc::mdiIcon(QStringLiteral("refresh"), plain), QStringLiteral("&Search for Test Systems"),
        QStringLiteral("Search for connected Source Measure Units over USB and Ethernet"));
    file_menu->addSeparator();
    exit_action = addEntry(file_menu, rc::mdiIcon(QStringLiteral("close-thick"), plain),
                           QStringLiteral("&Exit"), QStringLiteral("Exit application"));
    // Belongs to the action, so it also works while the menu is closed.
    exit_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));

    help_menu = addMenu(QStringLiteral("&Help"));
    manual_action =
        addEntry(help_menu, rc::mdiIcon(QStringLiteral("help-circle-outline"), tint),
                 QStringLiteral("&User Manual"), QStringLiteral("Open a browser to view the user manual"));
    help_menu->addSeparator();
    update_action =
        addEntry(help_menu, rc::phosphorBoldIcon(QStringLiteral("arrows-clockwise"), tint),
                 QStringLiteral("Check for updates"), QStringLiteral("Check for updates to the software"));
    // An empty icon, as this entry shows a check mark for its state.
    update_on_startup_action =
        addEntry(help_menu, QIcon(), QStringLiteral("Check for updates on startup"),
                 QStringLiteral("Set the software to automatically check for updates on startup"));
    // Triggering the entry now flips its state before the signal goes out. It starts unchecked, so
    // a stored choice has to be applied from outside.
    update_on_startup_action->setCheckable(true);
    help_menu->addSeparator();
    license_action = addEntry(help_menu, rc::mdiIcon(QStringLiteral("note-text-outline"), tint),
                              QStringLiteral("&View License"), QStringLiteral("View the software license"));
    about_action = addEntry(help_menu, rc::mdiIcon(QStringLiteral("information-outline"), tint),
                            QStringLiteral("&About"), QStringLiteral("View software information"));
}

}  // namespace sunvexa
