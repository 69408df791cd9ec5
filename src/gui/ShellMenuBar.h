// The main window's menu bar: instrument search and exit, the update check and its
// start-up option. Its actions become signals for the main window.
#pragma once

#include <QMenuBar>
#include <QObject>
#include <QPointer>

class QAction;

namespace sunvexa {

class ShellMenuBar : public QObject {
    Q_OBJECT
public:
    explicit ShellMenuBar(QObject* parent = nullptr);
    ~ShellMenuBar() override;

    // The menu bar widget; the main window takes ownership when it installs it.
    QMenuBar* view() const { return m_menuBar; }

    // Reads "update_on_startup" (group "presenters.MenuBarPresenter", missing: 0), sets
    // the start-up entry and returns whether to check for updates at start.
    bool readMenuConfig();
    void writeMenuConfig();
    void setUpdateOnStartup(bool checked);
    int getUpdateOnStartup() const;
    // Closes the help windows; none are open from this menu bar.
    void closeChildWindows() {}

    QAction* searchAction() const { return m_search; }
    QAction* exitAction() const { return m_exit; }

signals:
    void search_signal();
    void exit_signal();
    void update_signal();

private:
    QPointer<QMenuBar> m_menuBar;
    QAction* m_search;
    QAction* m_exit;
    QAction* m_update;
    QAction* m_updateOnStartup;
};

}  // namespace sunvexa
