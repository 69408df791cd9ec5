// The main window's central widget: a tab widget holding the four measurement views.
#pragma once

#include <QStringList>
#include <QTabWidget>

#include "views/JVView.h"
#include "views/LifetimeView.h"
#include "views/MaxPowerPointView.h"
#include "views/StabilisedView.h"

class MessageText;

namespace sunvexa {

class MainView : public QTabWidget {
    Q_OBJECT
public:
    // The view classes of the four tabs; each real view replaces its stand-in here.
    using JVViewType = JVView;
    using LifetimeViewType = LifetimeView;
    using MPPTViewType = MaxPowerPointView;
    using StabilisedViewType = StabilisedView;

    enum Tab { JVTab = 0, LifetimeTab = 1, MPPTTab = 2, StabilisedTab = 3 };

    explicit MainView(QWidget* parent = nullptr);

    // The tab texts without the unsaved marker, in tab order.
    static const QStringList& tabTexts();

    QStringList getTabTitles() const;

    // The message log of each view (its MessageText), in tab order.
    QList<MessageText*> messageLogs() const;

    JVViewType* jv_view = nullptr;
    LifetimeViewType* lifetime_view = nullptr;
    MPPTViewType* mppt_view = nullptr;
    StabilisedViewType* stabilised_view = nullptr;

    // Marks tab `index` (MainView::Tab) as holding unsaved data ("*" after its title), or
    // clears the mark.
    void setUnsaved(int index, bool unsaved);

public slots:
    // Outcomes of the update check: one line in every tab's message log.
    void updateAvailable(const QString& version);
    void noUpdateAvailable();
    void updateError();
    // One line in every tab's message log.
    void addTextToAll(const QString& text, const QString& colour = QString());

private:
    void applyPlotDefaults();
};

}  // namespace sunvexa
