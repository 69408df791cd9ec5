// The settings-profile flow shared by the four tab presenters: list, save, load, name
// and delete profiles, and keep "Last Used". The per-tab differences are data
// (ProfileTab); the flow reaches its view only through ProfileView, so it runs without
// widgets.
//
// Wiring in a presenter (the view implements ProfileView, or the presenter adapts it):
//     m_profiles = std::make_unique<SettingsProfiles>(ProfileTab::characterisation(), *view,
//         [](const CapturedFailure& f) { logTraceback(lcJVPresenter(), f); });
//     m_profiles->findSettingsProfiles();                       // in the constructor
//     connect(view, &JVView::profile_signal, this, [this](const QString& n) { loadSettings(n); });
//     connect(view, &JVView::profile_save_signal, this, [this] { getProfileName(); });
//     connect(view, &JVView::delete_signal, this, [this](const QString& n) { deleteProfile(n); });
// and the presenter's own findSettingsProfiles/saveSettings/loadSettings/getProfileName/
// deleteProfile forward to the flow; at a measurement start it calls
// saveSettings(LAST_USED_PROFILE).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "base/Errors.h"
#include "base/SettingsRecord.h"

namespace sunvexa {

inline const QString LAST_USED_PROFILE = QStringLiteral("Last Used");
inline const QString PROFILE_NOT_FOUND_MESSAGE = QStringLiteral("Settings profile not found.");
inline const QString NO_PROFILE_NAME_MESSAGE = QStringLiteral("No profile name given.");

// The anchor to the temporary folder (where the log file lives) with the text "log file":
// <a href="/tmp">log file</a>. Used in every presenter message that refers to the log.
QString logLink();
// "Error saving settings, see the <log link> for more details."
QString savingSettingsErrorMessage();
// "Error loading settings, see the <log link> for more details."
QString loadingSettingsErrorMessage();
// "Error deleting profile, see the <log link> for more details."
QString deletingProfileErrorMessage();

// What differs between the tabs.
struct ProfileTab {
    QString folderName;            // "Characterisation", "Lifetime", ...
    QStringList sections;          // in write and load order
    QString deleteRefusedMessage;  // shown (red) when the file system refuses a deletion
    bool logUnreadable = true;     // log the traceback when a profile cannot be read
    bool logConversion = true;     // log the traceback when the view refuses a value
    bool logListing = false;       // log the traceback when the folder cannot be listed

    QString tabFolder() const;  // "Sunvexa/" + folderName

    static ProfileTab characterisation();
    static ProfileTab lifetime();
    static ProfileTab maxPowerPoint();
    static ProfileTab stabilised();
};

// What the flow needs from a tab's view. All calls come on the interface thread.
class ProfileView {
public:
    virtual ~ProfileView() = default;

    // A fresh settings record built from the panels.
    virtual SettingsRecord getSettings() = 0;
    // Applies a profile read back, panel by panel in the tab's section order. Throws
    // (ValueError or any sunvexa::Error) at the first missing section or value that does
    // not convert; panels applied before stay applied.
    virtual void setSettings(const TextRecord& record) = 0;
    // Fills the profile box: "Last Used" first when present, a separator, then the other
    // names in list order; selects `select` when it is in the box.
    virtual void setProfiles(const QStringList& names, const QString& select) = 0;
    // Appends a rich-text line to the tab's message log; red when `error`.
    virtual void showMessage(const QString& html, bool error) = 0;
    // Modal questions; askText gives std::nullopt on Cancel, askYesNo true for Yes (No is
    // the default button). Views implement them with askTextDialog / askYesNoDialog of
    // util/ui/FileDialogs.h.
    virtual std::optional<QString> askText(const QString& title, const QString& prompt) = 0;
    virtual bool askYesNo(const QString& title, const QString& text) = 0;
};

class SettingsProfiles {
public:
    using TracebackLogger = std::function<void(const CapturedFailure&)>;

    // Without a logger, tracebacks go to the "presenters.SettingsProfiles" category.
    SettingsProfiles(ProfileTab tab, ProfileView& view, TracebackLogger logTraceback = {});

    const ProfileTab& tab() const { return m_tab; }
    QString tabFolder() const { return m_tab.tabFolder(); }

    // Lists the profiles (a missing folder is an empty list); when there are none, saves
    // the panels as "Last Used" once and lists again; hands the list and `select` to the
    // view.
    void findSettingsProfiles(const QString& select = LAST_USED_PROFILE);
    // Writes the view's record under the name; on failure shows the saving-error message
    // (red) and logs. Then refreshes the box selecting the name. Returns true when written.
    bool saveSettings(const QString& profileName);
    // Reads the profile and hands it to the view. A missing file: "Settings profile not
    // found." (red) and the box refreshed; a file that cannot be read or parsed, or a value
    // the view refuses: the loading-error message (red). Returns true when applied.
    bool loadSettings(const QString& profileName);
    // Asks for a name (with the overwrite question when it exists) and saves under it;
    // a refused or empty name is shown as an ordinary line and nothing is written.
    void getProfileName();
    // Asks, then removes the profile; reports a missing file or a refusal; always ends
    // by refreshing the box (which recreates "Last Used" when no profile is left).
    void deleteProfile(const QString& profileName);

private:
    void log(const CapturedFailure& failure) const;

    ProfileTab m_tab;
    ProfileView& m_view;
    TracebackLogger m_logTraceback;
};

}  // namespace sunvexa
