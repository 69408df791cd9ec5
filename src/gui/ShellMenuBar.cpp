/*
 * Builds the File and Help menus and turns their actions into signals, so that the receiver
 * decides what search, exit and update do. The start-up option sends no signal: its check mark is
 * the state, and it reaches QSettings only when writeMenuConfig runs. Reading and writing share
 * one group and key, which have to stay the same for a saved choice to be found again.
 */
#include "gui/ShellMenuBar.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QSettings>

#include "ui/TavrinRC.h"

namespace sunvexa {

namespace {
const QString kGroup = QStringLiteral("presenters.MenuBarPresenter");
const QString kUpdateKey = QStringLiteral("update_on_startup");
}  // namespace

ShellMenuBar::ShellMenuBar(QObject* parent) : QObject(parent), m_menuBar(new QMenuBar) {
    // The QApplication has to exist before this runs, for the widgets as well as the palette.
    const QColor tint = QApplication::palette().color(QPalette::ButtonText);

    QMenu* file = m_menuBar->addMenu(QStringLiteral("&File"));
    m_search =
        file->addAction(rc::mdiIcon(QStringLiteral("refresh")), QStringLiteral("&Search for Test Systems"));
    m_search->setStatusTip(QStringLiteral("Search for connected Source Measure Units over USB and Ethernet"));
    file->addSeparator();
    m_exit = file->addAction(rc::mdiIcon(QStringLiteral("close-thick")), QStringLiteral("&Exit"));
    m_exit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    m_exit->setStatusTip(QStringLiteral("Exit application"));

    QMenu* help = m_menuBar->addMenu(QStringLiteral("&Help"));
    m_update = help->addAction(rc::phosphorBoldIcon(QStringLiteral("arrows-clockwise"), tint),
                               QStringLiteral("Check for updates"));
    m_update->setStatusTip(QStringLiteral("Check for updates to the software"));
    m_updateOnStartup = help->addAction(QStringLiteral("Check for updates on startup"));
    m_updateOnStartup->setCheckable(true);
    m_updateOnStartup->setStatusTip(
        QStringLiteral("Set the software to automatically check for updates on startup"));

    connect(m_search, &QAction::triggered, this, &ShellMenuBar::search_signal);
    connect(m_exit, &QAction::triggered, this, &ShellMenuBar::exit_signal);
    connect(m_update, &QAction::triggered, this, &ShellMenuBar::update_signal);
}

// The window owns the widget once installed; delete it only if it was never handed over.
ShellMenuBar::~ShellMenuBar() {
    // The QPointer turns null once the widget is deleted elsewhere, for instance along with its
    // window, which prevents a second delete here.
    if (m_menuBar && !m_menuBar->parent()) delete m_menuBar;
}

bool ShellMenuBar::readMenuConfig() {
    // A default QSettings finds its store by the organisation and application names, so those must
    // be set on QCoreApplication first.
    QSettings settings;
    settings.beginGroup(kGroup);
    // Only a stored 1 turns the option on; a missing key, 0 or text that is not a number gives
    // false.
    const bool checked = settings.value(kUpdateKey, 0).toInt() == 1;
    settings.endGroup();
    setUpdateOnStartup(checked);
    return checked;
}

void ShellMenuBar::writeMenuConfig() {
    QSettings settings;
    settings.beginGroup(kGroup);
    settings.setValue(kUpdateKey, getUpdateOnStartup());
    settings.endGroup();
}

void ShellMenuBar::setUpdateOnStartup(bool checked) { m_updateOnStartup->setChecked(checked); }

int ShellMenuBar::getUpdateOnStartup() const { return m_updateOnStartup->isChecked() ? 1 : 0; }

}  // namespace sunvexa
