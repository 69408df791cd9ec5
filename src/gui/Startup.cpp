/*
 * Covers the time before the main window appears: shows a splash screen, runs the loading steps
 * while its bar advances, and sets the style sheet. The bar returned by splashScreen is handed to
 * runLoadingSteps, which adds one per step. All of it needs the application object, but not a
 * running event loop.
 */
#include "gui/Startup.h"

#include <QApplication>
#include <QGridLayout>
#include <QPixmap>
#include <QSplashScreen>

#include "ui/TavrinDialogs.h"
#include "ui/TavrinRC.h"
#include "ui/TavrinWidgets.h"

namespace sunvexa {

std::pair<QSplashScreen*, SplashProgress*> splashScreen() {
    rc::registerResources();
    auto* splash = new QSplashScreen(QPixmap(QStringLiteral(":/tavrin-logo-tagline")));
    // The layout below keeps the bar a child of the splash screen, so it is deleted with it and
    // its pointer must not be used afterwards.
    auto* progress = new SplashProgress(splash);
    progress->setMinimum(0);
    // Has to equal the number of entries in loadingSteps; a seventeenth step would ask the bar for
    // 17.
    progress->setMaximum(16);
    progress->setValue(0);
    progress->setAlignment(Qt::AlignCenter);
    auto* grid = new QGridLayout(splash);
    grid->addWidget(progress, 0, 0, Qt::AlignBottom | Qt::AlignHCenter);
    splash->show();
    QApplication::processEvents();
    return {splash, progress};
}

const std::vector<LoadingStep>& loadingSteps() {
    // Most of the program is linked in already; the steps that have work to do at start
    // do it here, the others mark their place so the bar advances in the fixed order.
    static const std::vector<LoadingStep> steps = {
        {QStringLiteral("version comparison"), [] {}},
        {QStringLiteral("Qt core"), [] {}},
        {QStringLiteral("Qt GUI"), [] {}},
        {QStringLiteral("Qt widgets"), [] {}},
        {QStringLiteral("plotting widgets"), [] {}},
        {QStringLiteral("icon fonts"),
         [] {
             rc::mdiFontFamily();
             rc::phosphorBoldFontFamily();
         }},
        {QStringLiteral("measurement engines"), [] {}},
        {QStringLiteral("views"), [] {}},
        {QStringLiteral("presenters"), [] {}},
        {QStringLiteral("utilities"), [] {}},
        {QStringLiteral("numerical arrays"), [] {}},
        {QStringLiteral("scientific routines"), [] {}},
        {QStringLiteral("serial ports"), [] {}},
        {QStringLiteral("instrument command library"), [] {}},
        {QStringLiteral("instrument discovery"), [] {}},
        {QStringLiteral("main window"), [] {}},
    };
    return steps;
}

void runLoadingSteps(SplashProgress* progress) {
    for (const LoadingStep& step : loadingSteps()) {
        step.load();
        // A null bar is accepted, and the steps then run without a display.
        if (progress) progress->setValue(progress->value() + 1);
        // The event loop is not running yet, so the new bar value is painted through this call.
        QApplication::processEvents();
    }
}

bool applyStyleSheet() {
    const QString sheet = rc::styleSheet();
    if (sheet.isEmpty()) return false;
    qApp->setStyleSheet(sheet);
    return true;
}

}  // namespace sunvexa
