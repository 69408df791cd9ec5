// The menu bar's presenter: turns the menu's actions into signals for the main window,
// opens the user manual, shows the licence and About windows, and keeps the "check for
// updates on startup" option in the per-user settings store.
#pragma once

#include <QObject>
#include <QPointer>

#include "views/AboutDialog.h"
#include "views/LicenseDialog.h"
#include "views/MenuBarView.h"

namespace sunvexa {

class MenuBarPresenter : public QObject {
    Q_OBJECT
public:
    // Builds the licence and About windows at once, hidden, owned by the view's widget
    // tree, and connects the view's actions.
    explicit MenuBarPresenter(MenuBarView* view, QObject* parent = nullptr);

    // Reads "update_on_startup" (group "presenters.MenuBarPresenter", missing: 0), sets
    // the start-up entry and returns whether to check for updates at start.
    bool readMenuConfig();
    // Stores the start-up entry as 1 or 0.
    void writeMenuConfig();
    void setUpdateOnStartup(bool checked);
    int getUpdateOnStartup() const;

    MenuBarView* view() const { return m_view; }
    LicenseDialog* licenseDialog() const { return m_license; }
    AboutDialog* aboutDialog() const { return m_about; }

public slots:
    // The manual page in the default browser; a browser that cannot start is ignored.
    void openManual();
    // Show the window without blocking; a shown window is raised.
    void showLicense();
    void showAbout();
    void closeChildWindows();

signals:
    void search_signal();
    void exit_signal();
    void update_signal();

private:
    MenuBarView* m_view;
    QPointer<LicenseDialog> m_license;
    QPointer<AboutDialog> m_about;
};

}  // namespace sunvexa
