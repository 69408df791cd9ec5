// The main window's menu bar: "&File" (instrument search, exit) and "&Help" (user
// manual, update check and its start-up option, licence, About). Actions only; the
// presenter decides what they do.
#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace sunvexa {

class MenuBarView : public QMenuBar {
    Q_OBJECT
public:
    // Tinted icons take the palette's button-text colour as it is now.
    explicit MenuBarView(QWidget* parent = nullptr);

    QMenu* file_menu = nullptr;
    QMenu* help_menu = nullptr;

    QAction* search_action = nullptr;
    QAction* exit_action = nullptr;
    QAction* manual_action = nullptr;
    QAction* update_action = nullptr;
    QAction* update_on_startup_action = nullptr;  // checkable
    QAction* license_action = nullptr;
    QAction* about_action = nullptr;
};

}  // namespace sunvexa
