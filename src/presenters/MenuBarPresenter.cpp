/*
 * Wires the menu's actions to the presenter's signals and slots and keeps the start-up option in
 * QSettings. The checkable menu entry is the working copy of that option: readMenuConfig loads the
 * store into it, and writeMenuConfig puts its state back. A toggle by the user is therefore not
 * stored here until writeMenuConfig is called. Both dialogs are built once with the view as parent
 * and are shown again rather than rebuilt.
 */
#include "presenters/MenuBarPresenter.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QSettings>
#include <QUrl>

#include "base/Defaults.h"
#include "views/AboutDialog.h"
#include "views/LicenseDialog.h"
#include "views/MenuBarView.h"

Q_LOGGING_CATEGORY(lcMenuBar, "presenters.MenuBarPresenter")

namespace sunvexa {

namespace {
const QString kGroup = QStringLiteral("presenters.MenuBarPresenter");
const QString kUpdateKey = QStringLiteral("update_on_startup");

// show() does nothing for a window that is already visible, so raise() and activateWindow() bring
// one hidden behind others to the front.
void showWindow(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}
}  // namespace

MenuBarPresenter::MenuBarPresenter(MenuBarView* view, QObject* parent)
    : QObject(parent), m_view(view), m_license(new LicenseDialog(view)), m_about(new AboutDialog(view)) {
    connect(m_view->search_action, &QAction::triggered, this, &MenuBarPresenter::search_signal);
    connect(m_view->exit_action, &QAction::triggered, this, &MenuBarPresenter::exit_signal);
    connect(m_view->update_action, &QAction::triggered, this, &MenuBarPresenter::update_signal);
    connect(m_view->manual_action, &QAction::triggered, this, &MenuBarPresenter::openManual);
    connect(m_view->license_action, &QAction::triggered, this, &MenuBarPresenter::showLicense);
    connect(m_view->about_action, &QAction::triggered, this, &MenuBarPresenter::showAbout);
    connect(m_about, &AboutDialog::license_signal, this, &MenuBarPresenter::showLicense);
}

bool MenuBarPresenter::readMenuConfig() {
    QSettings settings;
    settings.beginGroup(kGroup);
    // Just the integer 1 counts as on: a missing key gives 0, and a stored 2 or a text that is no
    // number also reads as off.
    const bool checked = settings.value(kUpdateKey, 0).toInt() == 1;
    settings.endGroup();
    setUpdateOnStartup(checked);
    return checked;
}

void MenuBarPresenter::writeMenuConfig() {
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue(kUpdateKey, getUpdateOnStartup());
    settings.endGroup();
}

void MenuBarPresenter::setUpdateOnStartup(bool checked) {
    m_view->update_on_startup_action->setChecked(checked);
}

int MenuBarPresenter::getUpdateOnStartup() const {
    return m_view->update_on_startup_action->isChecked() ? 1 : 0;
}

void MenuBarPresenter::openManual() {
    if (!QDesktopServices::openUrl(QUrl(Defaults::manualUrl())))
        qCInfo(lcMenuBar).noquote() << "No browser could open" << Defaults::manualUrl();
}

void MenuBarPresenter::showLicense() {
    // The QPointer turns null once the view has deleted its child dialog, so a late call does
    // nothing.
    if (m_license) showWindow(m_license);
}

void MenuBarPresenter::showAbout() {
    if (m_about) showWindow(m_about);
}

void MenuBarPresenter::closeChildWindows() {
    if (m_license) m_license->close();
    if (m_about) m_about->close();
}

}  // namespace sunvexa
