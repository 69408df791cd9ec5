/*
 * Builds the four measurement tabs and does what concerns them all: titles, plot colours and
 * messages. The Tab values, the entries of tabTexts and the addTab calls share one order, so a
 * change to one must be made in all three. Messages go through messageLogs, which looks the logs
 * up in the tabs on each call.
 */
#include "views/MainView.h"

#include <QUrl>

#include "base/Defaults.h"
#include "base/VersionCheck.h"
#include "ui/TavrinWidgets.h"

namespace sunvexa {

namespace {
const QColor kPlotForeground(0x15, 0x16, 0x17);
}

MainView::MainView(QWidget* parent) : QTabWidget(parent) {
    // The views are created without a parent; addTab makes them children of the tab widget, which
    // then owns them.
    jv_view = new JVViewType;
    lifetime_view = new LifetimeViewType;
    mppt_view = new MPPTViewType;
    stabilised_view = new StabilisedViewType;
    addTab(jv_view, tabTexts().at(JVTab));
    addTab(lifetime_view, tabTexts().at(LifetimeTab));
    addTab(mppt_view, tabTexts().at(MPPTTab));
    addTab(stabilised_view, tabTexts().at(StabilisedTab));
    // Must follow the addTab calls: findChildren sees a view's plots once the view belongs to this
    // widget.
    applyPlotDefaults();
}

const QStringList& MainView::tabTexts() {
    static const QStringList texts = {QStringLiteral("&Characterisation"), QStringLiteral("&Lifetime"),
                                      QStringLiteral("&Max Power Point"),
                                      QStringLiteral("&Stabilised Current")};
    return texts;
}

QStringList MainView::getTabTitles() const {
    QStringList titles;
    // Reads the titles as they stand, with the "&" shortcut marks and any "*".
    for (int i = 0; i < count(); ++i) titles << tabText(i);
    return titles;
}

QList<MessageText*> MainView::messageLogs() const {
    QList<MessageText*> logs;
    for (int i = 0; i < count(); ++i) {
        // The search goes through nested children and takes one log per tab. A tab without a log
        // is skipped, which would shift the positions after it.
        if (auto* log = widget(i)->findChild<MessageText*>()) logs << log;
    }
    return logs;
}

void MainView::setUnsaved(int index, bool unsaved) {
    // Built from the plain title each time, so marking tab 1 twice still gives "&Lifetime*". The
    // index must be within tabTexts.
    setTabText(index, tabTexts().at(index) + (unsaved ? QStringLiteral("*") : QString()));
}

void MainView::addTextToAll(const QString& text, const QString& colour) {
    for (MessageText* log : messageLogs()) log->addText(text, colour);
}

void MainView::updateAvailable(const QString& version) {
    // The address is percent-encoded, then HTML-escaped, so that a quote or ampersand cannot break
    // the link's attribute.
    const QString page = QUrl(Defaults::downloadPage()).toString(QUrl::FullyEncoded);
    addTextToAll(QStringLiteral("<a href=\"") + page.toHtmlEscaped() + QStringLiteral("\">") +
                 versioncheck::updateAvailableText(version).toHtmlEscaped() + QStringLiteral("</a>"));
}

void MainView::noUpdateAvailable() { addTextToAll(versioncheck::upToDateText()); }

void MainView::updateError() { addTextToAll(versioncheck::updateErrorText()); }

// The plotting library has no global defaults: give every plot of the views a white
// background and the dark foreground colour here, once, after the views are built.
void MainView::applyPlotDefaults() {
    for (QCustomPlot* plot : findChildren<QCustomPlot*>()) {
        plot->setBackground(Qt::white);
        // This covers the right axis too and overwrites the heavier pen some plots gave it; they
        // set it again in showEvent.
        for (QCPAxis* axis : plot->axisRect()->axes()) {
            axis->setBasePen(QPen(kPlotForeground));
            axis->setTickPen(QPen(kPlotForeground));
            axis->setSubTickPen(QPen(kPlotForeground));
            axis->setLabelColor(kPlotForeground);
            axis->setTickLabelColor(kPlotForeground);
        }
    }
}

}  // namespace sunvexa
