// The main window's central widget: a tab widget holding the four measurement views.
#pragma once

#include <QStringList>
#include <QTabWidget>

#include "views/JVView.h"
#include "views/MaxPowerPointView.h"
#include "views/PlaceholderViews.h"

class MessageText;

namespace sunvexa {

class MainView : public QTabWidget {
    Q_OBJECT
public:
    // The view classes of the four tabs; each real view replaces its stand-in here.
    using JVViewType = JVView;
    using LifetimeViewType = LifetimePlaceholderView;
    using MPPTViewType = MaxPowerPointView;
    using StabilisedViewType = StabilisedPlaceholderView;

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

public slots:
    void setJVUnsaved() { setUnsaved(JVTab, true); }
    void setLifetimeUnsaved() { setUnsaved(LifetimeTab, true); }
    void setMPPTUnsaved() { setUnsaved(MPPTTab, true); }
    void setStabilisedUnsaved() { setUnsaved(StabilisedTab, true); }
    void setJVSaved() { setUnsaved(JVTab, false); }
    void setLifetimeSaved() { setUnsaved(LifetimeTab, false); }
    void setMPPTSaved() { setUnsaved(MPPTTab, false); }
    void setStabilisedSaved() { setUnsaved(StabilisedTab, false); }

    // Outcomes of the update check: one line in every tab's message log.
    void updateAvailable(const QString& version);
    void noUpdateAvailable();
    void updateError();

private:
    void setUnsaved(int index, bool unsaved);
    void addTextToAll(const QString& text);
    void applyPlotDefaults();
};

}  // namespace sunvexa
