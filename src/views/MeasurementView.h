// What every measurement tab's view is to its presenter and to the profile flow: the
// operator's signals (start, stop, profiles, folder, address), the start lockout, the
// address and riser controls, the message log, the "Change Pixel" prompt and the error
// box. Each tab's view derives from it and adds its panels and plots.
#pragma once

#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QString>
#include <QWidget>
#include <optional>

#include "storage/RunDetails.h"
#include "storage/SettingsProfiles.h"
#include "views/SettingsView.h"

namespace sunvexa {

class MeasurementView : public QWidget, public ProfileView {
    Q_OBJECT
public:
    explicit MeasurementView(QWidget* parent = nullptr);

    // ProfileView: the log line (the two questions, as modal dialogs, are the profile
    // flow's alone).
    void showMessage(const QString& html, bool error) override;

    // The operations below act on the panels given to usePanels.
    // Settings record: one section per panel, in the tab's order.
    SettingsRecord getSettings() override;
    // Applies a profile panel by panel in the tab's order; throws ValueError at the first
    // missing section or value that does not convert (panels applied before stay).
    void setSettings(const TextRecord& record) override;
    void setProfiles(const QStringList& names, const QString& select) override;

    // The run's conditions: edited in the "Run Details" dialog (the Save panel's button),
    // carried by getSettings as the "RUN DETAILS" section when any is given, restored by
    // setSettings (a profile without the section gives empty details).
    const RunDetails& runDetails() const { return m_runDetails; }
    void setRunDetails(const RunDetails& details);

    // Start lockout: start, profile controls and the panels; Abort stays usable.
    virtual void enableUI(bool enabled);
    // Refills the address box (board number to address); start is usable only with an
    // address (and not while the tabs are locked).
    virtual void setAddresses(const QMap<int, QString>& devices);
    // Adapts the pixel controls to the riser board (0: none answered).
    virtual void setRiserPixels(int riserId);
    virtual void setDirectory(const QString& directory);
    // A line in the message log; printError draws it red.
    virtual void printMessage(const QString& text);
    virtual void printError(const QString& text);

    // The modal "Change Pixel" prompt ("Connect to pixel N"); returns when it is closed
    // (any way, also by closeSwitchDialog).
    virtual void showSwitchDialog(int pixel);
    void closeSwitchDialog();
    // A new non-modal error box replacing the previous one; logs the failure.
    virtual void showErrorDialog(const QString& kind, const QString& value,
                                 const std::optional<QString>& traceback = std::nullopt);

    // The running measurement's progress in the bar below the controls: percent (-1: not
    // known yet, a busy bar) and a word instead of the percentage ("stopping…"; empty:
    // the percentage).
    void showProgress(int percent, const QString& note = QString());

    QMessageBox* pixel_switch_dialog;
    QProgressBar* progress_bar;
    QPointer<QMessageBox> error_dialog;

signals:
    void start_signal();
    void stop_signal();
    void refresh_signal();
    void profile_signal(const QString& name);
    void profile_save_signal();
    void delete_signal(const QString& name);
    void directory_signal(const QString& directory);
    void data_save_signal();
    void address_signal(const QString& address);

protected:
    std::optional<QString> askText(const QString& title, const QString& prompt) override;
    bool askYesNo(const QString& title, const QString& text) override;

    // The panels of a tab's view, as it builds them.
    struct Panels {
        Controls* controls = nullptr;
        AddressPanel* address = nullptr;
        DeviceSettings* device = nullptr;  // null for a tab without the shared pixel panel
        SaveDataSettings* save = nullptr;
        MessageText* message = nullptr;
        // The record's sections in the tab's order: name, reader and restorer.
        struct Section {
            QString name;
            std::function<SettingsSection()> get;
            std::function<void(const TextSection&)> set;
        };
        QList<Section> sections;
        QList<QWidget*> lockable;  // disabled while a measurement runs
    };
    // The section `name` read from and restored to one panel (any panel with
    // getSettings() and setSettings(const TextSection&)).
    template <typename Panel>
    static Panels::Section section(const QString& name, Panel* panel) {
        return {name, [panel] { return panel->getSettings(); },
                [panel](const TextSection& stored) { panel->setSettings(stored); }};
    }
    // Connects the panels to the view's signals (and the switching box to the channel box
    // when the address panel has one) and makes them the panels the operations act on.
    void usePanels(Panels panels);
    // Puts the progress bar below the controls (usePanels does; a view that wires its
    // panels itself calls it).
    void placeProgressBar(Controls* controls);

    // The settings panels of the tab, top to bottom, in one column that scrolls when the
    // window is too short to show them all: each panel keeps at least its own height (or
    // the given minimum, by index), so boxes are never squeezed until their numbers are
    // cut, and spare height stays below the last panel.
    QWidget* settingsColumn(const QList<QWidget*>& panels, const QMap<int, int>& minimumHeights = {});

    // The logging category of the tab's view ("views.JVView", ...), for the error box.
    virtual const QLoggingCategory& viewCategory() const;

private:
    void addressChanged(const QString& address);
    // A refill of the address list during a run must not unlock a second start.
    void updateStartButton();

    // Opens the "Run Details" dialog and keeps what it gives on OK.
    void editRunDetails();

    Panels m_panels;
    RunDetails m_runDetails;
    bool m_unlocked = true;
    bool m_hasAddresses = false;
};

}  // namespace sunvexa
