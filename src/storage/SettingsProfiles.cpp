/*
 * Carries out the profile actions of a tab by calling the config-file functions and passing
 * records and messages to the view. Saving, deleting and a load that finds no file end in
 * findSettingsProfiles, so the box is rebuilt from the folder rather than edited in place. Failed
 * file calls are caught here, and flags in ProfileTab decide whether a failed listing or load is
 * also logged. The view is held by reference and must outlive the object.
 */
#include "storage/SettingsProfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include "storage/FileFunctions.h"
#include "storage/ProfileRestore.h"

Q_LOGGING_CATEGORY(lcSettingsProfiles, "presenters.SettingsProfiles")

namespace sunvexa {

// Backslashes become forward slashes so that a Windows folder fits an href: C:\Temp gives C:/Temp.
// Escaping keeps a quote or ampersand in the folder name from breaking the attribute. An unset or
// empty TEMP falls back to Qt's temporary folder.
QString logLink() {
    QString folder = qEnvironmentVariable("TEMP");
    if (folder.isEmpty()) folder = QDir::tempPath();
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QStringLiteral("<a href=\"%1\">log file</a>").arg(folder.toHtmlEscaped());
}

namespace {
QString withLogLink(const char* start) {
    return QLatin1String(start) + logLink() + QStringLiteral(" for more details.");
}
}  // namespace

QString savingSettingsErrorMessage() { return withLogLink("Error saving settings, see the "); }
QString loadingSettingsErrorMessage() { return withLogLink("Error loading settings, see the "); }
QString deletingProfileErrorMessage() { return withLogLink("Error deleting profile, see the "); }

QString ProfileTab::tabFolder() const { return profileTabFolder(folderName); }

// The values fill ProfileTab by position, the last three being logUnreadable, logConversion and
// logListing. Reordering the fields of the struct would change the meaning of these flags without
// a compile error.
ProfileTab ProfileTab::characterisation() {
    return {
        QStringLiteral("Characterisation"),
        {QStringLiteral("SYSTEM"), QStringLiteral("JV"), QStringLiteral("DEVICE"), QStringLiteral("SAVE")},
        deletingProfileErrorMessage(),
        true,
        true,
        false};
}

// With logConversion false, a value the view refuses on load is shown to the user but leaves no
// traceback.
ProfileTab ProfileTab::lifetime() {
    return {QStringLiteral("Lifetime"),
            {QStringLiteral("SYSTEM"), QStringLiteral("JV"), QStringLiteral("LIFETIME"),
             QStringLiteral("DEVICE"), QStringLiteral("SAVE")},
            QStringLiteral("Error deleting profile."),
            true,
            false,
            false};
}

ProfileTab ProfileTab::maxPowerPoint() {
    return {QStringLiteral("Max Power Point"),
            {QStringLiteral("SYSTEM"), QStringLiteral("DEVICE"), QStringLiteral("JV"), QStringLiteral("MPPT"),
             QStringLiteral("SAVE")},
            QStringLiteral("Error deleting profile."),
            true,
            false,
            false};
}

// Here an unreadable profile is only shown, while a refused value and a failed listing are logged.
ProfileTab ProfileTab::stabilised() {
    return {QStringLiteral("Stabilised Current"),
            {QStringLiteral("SYSTEM"), QStringLiteral("STABILISED"), QStringLiteral("DEVICE"),
             QStringLiteral("SAVE")},
            deletingProfileErrorMessage(),
            false,
            true,
            true};
}

SettingsProfiles::SettingsProfiles(ProfileTab tab, ProfileView& view, TracebackLogger logTraceback)
    : m_tab(std::move(tab)), m_view(view), m_logTraceback(std::move(logTraceback)) {}

void SettingsProfiles::log(const CapturedFailure& failure) const {
    if (m_logTraceback) {
        m_logTraceback(failure);
        return;
    }
    // The three-argument arg() fills the places in one pass, so a "%1" inside the trace stays
    // plain text. noquote() keeps the line breaks of the trace from being printed as escapes.
    qCCritical(lcSettingsProfiles).noquote() << QStringLiteral("Traceback (most recent call last):\n%1%2: %3")
                                                    .arg(failure.trace, failure.kind, failure.message);
}

void SettingsProfiles::findSettingsProfiles(const QString& select) {
    auto list = [this]() -> QStringList {
        // A tab's folder that does not exist yet (the first start) holds no profile: no
        // failure to log; writing "Last Used" below creates it.
        if (!QFileInfo(profileFolder(tabFolder())).exists()) return {};
        try {
            return getConfigList(tabFolder());
        } catch (const Error& e) {
            if (m_tab.logListing) log(e.capture());
            return {};
        }
    };
    QStringList names = list();
    // A failed listing also gives an empty list, so the write is attempted in that case too.
    if (names.isEmpty()) {
        // One attempt to create "Last Used"; the box shows whatever exists afterwards.
        try {
            writeConfigFile(tabFolder(), LAST_USED_PROFILE, m_view.getSettings());
        } catch (...) {
            m_view.showMessage(savingSettingsErrorMessage(), true);
            log(captureException(std::current_exception()));
        }
        names = list();
    }
    m_view.setProfiles(names, select);
}

bool SettingsProfiles::saveSettings(const QString& profileName) {
    bool written = false;
    try {
        // getSettings() is evaluated before writeConfigFile is entered, so a view that throws
        // leaves an existing profile untouched. The catch-all covers both calls.
        writeConfigFile(tabFolder(), profileName, m_view.getSettings());
        written = true;
    } catch (...) {
        m_view.showMessage(savingSettingsErrorMessage(), true);
        log(captureException(std::current_exception()));
    }
    // Runs after a failed write as well; if the folder then lists no profile, this makes an
    // attempt at "Last Used".
    findSettingsProfiles(profileName);
    return written;
}

bool SettingsProfiles::loadSettings(const QString& profileName) {
    TextRecord record;
    try {
        record = readConfigFile(tabFolder(), profileName);
    } catch (const FileNotFoundError& e) {
        m_view.showMessage(PROFILE_NOT_FOUND_MESSAGE, true);
        if (m_tab.logUnreadable) log(e.capture());
        // The chosen name has no file any more, so the box is rebuilt and "Last Used" is requested
        // as the selection.
        findSettingsProfiles();
        return false;
    } catch (const Error& e) {
        // Unreadable or not a profile at all: nothing is applied.
        m_view.showMessage(loadingSettingsErrorMessage(), true);
        if (m_tab.logUnreadable) log(e.capture());
        return false;
    }
    try {
        // Kept apart from the read above so that a refused value follows its own logging flag,
        // logConversion instead of logUnreadable.
        m_view.setSettings(record);
    } catch (...) {
        m_view.showMessage(loadingSettingsErrorMessage(), true);
        if (m_tab.logConversion) log(captureException(std::current_exception()));
        return false;
    }
    // The panels keep what their boxes can hold; each value they had to change is said.
    for (const QString& line : ProfileRestore::changedOnRestore(record, m_view.getSettings()))
        m_view.showMessage(line.toHtmlEscaped(), true);
    return true;
}

void SettingsProfiles::getProfileName() {
    QString name;
    try {
        // The qualified name is needed because inside the class the member getProfileName hides
        // the free function.
        name = sunvexa::getProfileName(
            tabFolder(),
            [this](const QString& title, const QString& prompt) { return m_view.askText(title, prompt); },
            [this](const QString& title, const QString& text) { return m_view.askYesNo(title, text); });
    } catch (const Error& e) {
        // showMessage takes rich text, so the message is escaped to show characters such as <
        // literally.
        m_view.showMessage(e.message().toHtmlEscaped(), false);
        log(e.capture());
        return;
    }
    if (!name.isEmpty()) saveSettings(name);
}

void SettingsProfiles::deleteProfile(const QString& profileName) {
    try {
        deleteConfigFile(tabFolder(), profileName, [this](const QString& title, const QString& text) {
            return m_view.askYesNo(title, text);
        });
    } catch (const FileNotFoundError& e) {
        m_view.showMessage(PROFILE_NOT_FOUND_MESSAGE, true);
        log(e.capture());
    } catch (const Error& e) {
        m_view.showMessage(m_tab.deleteRefusedMessage, true);
        log(e.capture());
    }
    // Reached after a removal, a failure or whatever deleteConfigFile returns, since its result is
    // not used.
    findSettingsProfiles();
}

}  // namespace sunvexa
