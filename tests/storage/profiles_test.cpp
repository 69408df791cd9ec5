/*
 * Tests settings profiles from the file functions up to the flow a user sees: writing, listing,
 * reading and removing .ini files, then saving, loading, naming and deleting through
 * SettingsProfiles. FakeView plays the panels: getSettings turns its fields into the record to be
 * saved, and setSettings turns loaded text back into fields. It records messages, listings and
 * questions, and gives answers that a test has queued beforehand. The fixture points LOCALAPPDATA
 * at a temporary folder, and the profile folder follows that variable even when it changes between
 * two calls.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <deque>

#include "base/Errors.h"
#include "storage/FileFunctions.h"
#include "storage/SettingsProfiles.h"

using namespace sunvexa;

namespace {

// A Characterisation-like view: a few controls per section, restored key by key so a bad
// value leaves the earlier keys applied, as the real panels do.
class FakeView : public ProfileView {
public:
    // A default-built value is the starting state, so comparing with `Panels{}` proves that a load
    // changed nothing.
    struct Panels {
        long long osr = 5;
        double startV = -1.0;
        long long hysteresis = 0;
        std::vector<long long> pixels{1, 2, 3, 4};
        QString device = QStringLiteral("Device 1");
        // Compares every field; one added later but left out here could change without a test
        // noticing.
        bool operator==(const Panels& o) const {
            return osr == o.osr && startV == o.startV && hysteresis == o.hysteresis && pixels == o.pixels &&
                   device == o.device;
        }
    } panels;
    // The order of this list is the order in which setSettings applies the sections, and so
    // decides what is already changed when a bad value is met.
    QStringList sections = ProfileTab::characterisation().sections;

    std::vector<std::pair<QString, bool>> messages;
    std::vector<std::pair<QStringList, QString>> listings;
    // Answers are taken from the front, and reading an empty deque is undefined, so a test must
    // queue one for each question it causes. A nullopt here means that the dialog was cancelled.
    std::deque<std::optional<QString>> textAnswers;
    std::deque<bool> yesNoAnswers;
    QStringList questions;

    // Sections and keys are set in the order in which they are expected in the written file.
    SettingsRecord getSettings() override {
        SettingsRecord r;
        r.section("SYSTEM").set("address", QString());
        r.section("SYSTEM").set("osr", panels.osr);
        r.section("JV").set("start_v", panels.startV);
        r.section("JV").set("hysteresis", panels.hysteresis);
        r.section("DEVICE").set("pixel_list", panels.pixels);
        r.section("SAVE").set("device", panels.device);
        return r;
    }
    void setSettings(const TextRecord& record) override {
        for (const QString& name : sections) {
            const TextSection* s = record.find(name);
            // The error leaves setSettings at once; sections handled before this one keep their
            // new values.
            if (!s) throw ValueError("missing section " + name);
            if (name == "SYSTEM") panels.osr = restoreInt(*s, "osr", 5);
            if (name == "JV") {
                panels.startV = restoreDouble(*s, "start_v", 0.0);
                // Any value but 0 becomes 1, so a stored 2 is kept as 1.
                // EachValueThePanelsChangeIsSaid depends on this difference.
                panels.hysteresis = restoreInt(*s, "hysteresis", 0) != 0 ? 1 : 0;  // a radio pair
            }
            if (name == "DEVICE") panels.pixels = restoreIntList(*s, "pixel_list", {1});
            if (name == "SAVE") panels.device = restoreText(*s, "device", "Device 1");
        }
    }
    void setProfiles(const QStringList& names, const QString& select) override {
        listings.emplace_back(names, select);
    }
    void showMessage(const QString& html, bool error) override { messages.emplace_back(html, error); }
    std::optional<QString> askText(const QString& title, const QString& prompt) override {
        questions << title + "|" + prompt;
        // The answer is copied before the pop, since a reference to the front would dangle
        // afterwards.
        auto a = textAnswers.front();
        textAnswers.pop_front();
        return a;
    }
    bool askYesNo(const QString& title, const QString& text) override {
        questions << title + "|" + text;
        bool a = yesNoAnswers.front();
        yesNoAnswers.pop_front();
        return a;
    }
};

// Returns raw bytes, so the comparisons cover line ends and encoding as well.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates the parent folders first, so a test can place a profile before the code under test has
// made its folder.
void writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

class Profiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt's test mode moves the standard locations away from the user's own, so real settings
        // stay untouched.
        QStandardPaths::setTestModeEnabled(true);
        ASSERT_TRUE(m_dir.isValid());
        // The environment is shared by the whole process, so the old value is kept for TearDown to
        // put back.
        m_oldLocal = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", m_dir.path().toUtf8());
    }
    void TearDown() override { qputenv("LOCALAPPDATA", m_oldLocal); }

    // The path is spelled out here independently of profileFolder, which lets FileOperations check
    // that function against it.
    QString folder() const { return m_dir.path() + "/Tavrin/Sunvexa/Characterisation"; }
    QString file(const QString& name) const { return folder() + "/" + name + ".ini"; }
    // Logs the kind of each failure rather than its text, so a test can tell a "ValueError" from
    // other kinds.
    SettingsProfiles flow(FakeView& view) {
        return SettingsProfiles(ProfileTab::characterisation(), view,
                                [this](const CapturedFailure& f) { logged << f.kind; });
    }

    QTemporaryDir m_dir;
    QByteArray m_oldLocal;
    QStringList logged;
};

// The values differ from the defaults in Panels, such as osr 2 against 5 and start_v -0.5 against
// -1.0, so each key that is applied can be seen. The address is in the file, but FakeView does not
// restore it.
const QByteArray kGoodProfile =
    "[SYSTEM]\r\naddress = COM9\r\nosr = 2\r\n\r\n[JV]\r\nstart_v = -0.5\r\nhysteresis = 1\r\n\r\n"
    "[DEVICE]\r\npixel_list = [10, 11, 12]\r\n\r\n[SAVE]\r\ndevice = 100% cell\r\n\r\n";

}  // namespace

TEST_F(Profiles, FileOperations) {
    const QString tab = profileTabFolder("Characterisation");
    EXPECT_EQ(profileFolder(tab), folder());
    // Without the folder, listing and reading both throw. findSettingsProfiles meets the same
    // state on a first start and must not log it.
    EXPECT_THROW(getConfigList(tab), FileNotFoundError);
    EXPECT_THROW(readConfigFile(tab, "Last Used"), FileNotFoundError);

    FakeView view;
    writeConfigFile(tab, "Last Used", view.getSettings());  // creates the folders
    EXPECT_EQ(
        readAll(file("Last Used")),
        QByteArray("[SYSTEM]\r\naddress = \r\nosr = 5\r\n\r\n[JV]\r\nstart_v = -1.0\r\nhysteresis = 0\r\n\r\n"
                   "[DEVICE]\r\npixel_list = [1, 2, 3, 4]\r\n\r\n[SAVE]\r\ndevice = Device 1\r\n\r\n"));

    writeFile(file("b"), kGoodProfile);
    writeFile(folder() + "/Upper.INI", kGoodProfile);
    writeFile(folder() + "/c.ini.bak", kGoodProfile);
    QDir(folder()).mkdir("folder.ini");
    writeFile(file("A"), kGoodProfile);
    // Sorting ignores case, which puts "A" and "b" before "Last Used". The extension must be a
    // lower-case ".ini" at the very end, and a folder with such a name is not a profile.
    EXPECT_EQ(getConfigList(tab), (QStringList{"A", "b", "Last Used"}));

    // The name would lead to the parent folder; it is refused, and the next check makes sure that
    // nothing was written there.
    EXPECT_THROW(writeConfigFile(tab, "../escape", view.getSettings()), ValueError);
    EXPECT_FALSE(QFile::exists(m_dir.path() + "/Tavrin/Sunvexa/escape.ini"));

    removeConfigFile(tab, "b");
    EXPECT_FALSE(QFile::exists(file("b")));
    EXPECT_THROW(removeConfigFile(tab, "b"), FileNotFoundError);
}

TEST_F(Profiles, FirstStartCreatesLastUsed) {
    FakeView view;
    auto profiles = flow(view);
    profiles.findSettingsProfiles();
    ASSERT_EQ(view.listings.size(), 1u);
    EXPECT_EQ(view.listings[0], std::make_pair(QStringList{"Last Used"}, QString("Last Used")));
    EXPECT_TRUE(QFile::exists(file("Last Used")));
    EXPECT_TRUE(view.messages.empty());
    EXPECT_TRUE(logged.isEmpty());  // a folder not made yet is no failure
}

TEST_F(Profiles, SaveAndLoadRoundTrip) {
    FakeView view;
    auto profiles = flow(view);
    // Every field differs from its default, and the percent signs in the device name must come
    // back unchanged.
    view.panels = {3, 0.25, 1, {10, 11, 12}, QStringLiteral("50% done %s")};
    const FakeView::Panels saved = view.panels;
    EXPECT_TRUE(profiles.saveSettings("Run A"));
    EXPECT_EQ(view.listings.back(), std::make_pair(QStringList{"Run A"}, QString("Run A")));

    // Puts the defaults back, so the comparison after loading cannot pass on values left over from
    // before.
    view.panels = {};
    EXPECT_TRUE(profiles.loadSettings("Run A"));
    EXPECT_TRUE(view.panels == saved);
    EXPECT_TRUE(view.messages.empty());
}

// A value the panels cannot keep as stored is applied as they keep it, and said in red,
// naming the key, the stored value, what is allowed and what is kept.
TEST_F(Profiles, EachValueThePanelsChangeIsSaid) {
    QByteArray changed = kGoodProfile;
    // 2 is a proper integer, so the load succeeds; only the value kept by the panel differs from
    // the stored one.
    changed.replace("hysteresis = 1", "hysteresis = 2");
    writeFile(file("two"), changed);
    FakeView view;
    auto profiles = flow(view);
    EXPECT_TRUE(profiles.loadSettings("two"));
    EXPECT_EQ(view.panels.hysteresis, 1);
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].first, "[JV] hysteresis = 2: allowed 0 or 1; the panel keeps 1.");
    EXPECT_TRUE(view.messages[0].second);
}

TEST_F(Profiles, ConversionErrorKeepsEarlierValues) {
    QByteArray damaged = kGoodProfile;
    // "True" is not an integer, so the conversion throws in the JV section after start_v has been
    // applied and before DEVICE and SAVE are reached.
    damaged.replace("hysteresis = 1", "hysteresis = True");
    writeFile(file("bad"), damaged);
    FakeView view;
    auto profiles = flow(view);
    EXPECT_FALSE(profiles.loadSettings("bad"));
    EXPECT_EQ(view.panels.osr, 2);         // SYSTEM applied
    EXPECT_EQ(view.panels.startV, -0.5);   // JV keys before the bad one applied
    EXPECT_EQ(view.panels.hysteresis, 0);  // the bad key and everything after: unchanged
    EXPECT_EQ(view.panels.pixels, (std::vector<long long>{1, 2, 3, 4}));
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].first, loadingSettingsErrorMessage());
    EXPECT_TRUE(view.messages[0].second);
    EXPECT_EQ(logged, QStringList{"ValueError"});
    EXPECT_EQ(readAll(file("bad")), damaged);  // left as it was

    // The Lifetime tab logs no traceback for a conversion error.
    logged.clear();
    // Loads the same damaged text from the Lifetime folder into the same view. The load still
    // fails; only the log stays empty.
    SettingsProfiles life(ProfileTab::lifetime(), view,
                          [this](const CapturedFailure& f) { logged << f.kind; });
    writeFile(m_dir.path() + "/Tavrin/Sunvexa/Lifetime/bad.ini", damaged);
    EXPECT_FALSE(life.loadSettings("bad"));
    EXPECT_TRUE(logged.isEmpty());
}

TEST_F(Profiles, UnparsableProfilesChangeNothing) {
    // These texts fail while they are being parsed, before any value reaches the panels, so even
    // the osr of a readable first section is not applied. "osr" and "OSR" count as the same key,
    // because case is ignored.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"undecodable", "[SYSTEM]\r\nosr = 1\xFF\r\n"},
        {"no header first", "osr = 1\r\n[SYSTEM]\r\n"},
        {"section twice", "[SYSTEM]\r\nosr = 1\r\n[SYSTEM]\r\nosr = 2\r\n"},
        {"key twice", "[SYSTEM]\r\nosr = 1\r\nOSR = 2\r\n"},
    };
    for (const auto& [name, text] : cases) {
        writeFile(file("damaged"), text);
        FakeView view;
        auto profiles = flow(view);
        EXPECT_FALSE(profiles.loadSettings("damaged")) << name;
        EXPECT_TRUE(view.panels == FakeView::Panels{}) << name;
        ASSERT_EQ(view.messages.size(), 1u) << name;
        EXPECT_EQ(view.messages[0], std::make_pair(loadingSettingsErrorMessage(), true)) << name;
    }
}

TEST_F(Profiles, MissingProfileOnLoadAndDelete) {
    FakeView view;
    auto profiles = flow(view);
    profiles.findSettingsProfiles();
    // Cleared so that the count at the end covers only the two refreshes caused by the failed load
    // and the failed delete.
    view.listings.clear();

    EXPECT_FALSE(profiles.loadSettings("gone"));
    EXPECT_EQ(view.messages.back(), std::make_pair(QString("Settings profile not found."), true));
    // After a failed load the list is read again and "Last Used" is selected, so the missing name
    // does not stay on offer.
    EXPECT_EQ(view.listings.back(), std::make_pair(QStringList{"Last Used"}, QString("Last Used")));

    // The question comes before the missing file is noticed, so an answer is needed here too.
    view.yesNoAnswers = {true};
    profiles.deleteProfile("gone");
    EXPECT_EQ(view.questions.back(),
              QString("Delete Profile?|Are you sure you want to delete the settings profile: gone"));
    EXPECT_EQ(view.messages.back(), std::make_pair(QString("Settings profile not found."), true));
    EXPECT_EQ(view.listings.size(), 2u);
}

TEST_F(Profiles, DeleteAsksAndRecreatesLastUsed) {
    FakeView view;
    auto profiles = flow(view);
    profiles.findSettingsProfiles();
    profiles.saveSettings("Other");

    view.yesNoAnswers = {false};
    profiles.deleteProfile("Other");
    EXPECT_TRUE(QFile::exists(file("Other")));

    view.yesNoAnswers = {true};
    profiles.deleteProfile("Last Used");  // another profile remains: no Last Used
    // "Last Used" is still passed as the selection although it is no longer among the names.
    EXPECT_EQ(view.listings.back(), std::make_pair(QStringList{"Other"}, QString("Last Used")));

    // A new device name shows that the recreated profile is taken from the panels as they are now.
    view.panels.device = "Fresh";
    view.yesNoAnswers = {true};
    profiles.deleteProfile("Other");  // the only one: Last Used is recreated from the panels
    EXPECT_EQ(view.listings.back(), std::make_pair(QStringList{"Last Used"}, QString("Last Used")));
    EXPECT_TRUE(readAll(file("Last Used")).contains("device = Fresh\r\n"));
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(Profiles, AskingForAName) {
    FakeView view;
    auto profiles = flow(view);
    profiles.findSettingsProfiles();
    // The bytes are taken before the panels change, so an overwrite that should not happen would
    // show up as a different device.
    const QByteArray lastUsed = readAll(file("Last Used"));
    view.panels.device = "Changed";

    struct Case {
        const char* name;
        std::optional<QString> answer;
        std::deque<bool> overwrite;
        QString message;  // shown as an ordinary line, "" for none
    };
    // The first three cases queue no yes/no answer, because they must end before the overwrite
    // question. The name error is shown as an ordinary line here, not in red.
    const std::vector<Case> cases = {
        {"cancel", std::nullopt, {}, ""},
        {"empty", QString(""), {}, "No profile name given."},
        {"slash", QString("a/b"), {}, "File name not valid, cannot contain \\ / : * ? &quot; &lt; &gt; |"},
        {"existing, declined", QString("Last Used"), {false}, ""},
    };
    for (const auto& c : cases) {
        view.messages.clear();
        view.textAnswers = {c.answer};
        view.yesNoAnswers = c.overwrite;
        profiles.getProfileName();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(view.messages.empty()) << c.name;
        } else {
            ASSERT_EQ(view.messages.size(), 1u) << c.name;
            EXPECT_EQ(view.messages[0], std::make_pair(c.message, false)) << c.name;
        }
        // After every case the list still has its single profile, and the content is byte for byte
        // the same.
        EXPECT_EQ(getConfigList(profiles.tabFolder()), QStringList{"Last Used"}) << c.name;
        EXPECT_EQ(readAll(file("Last Used")), lastUsed) << c.name;
    }
    EXPECT_EQ(view.questions.first(),
              QString("Set Profile Name|Settings profile name (cannot contain \\ / : * ? \" < > |):"));
    // The last question comes from the declined case, the only one in the table that reaches the
    // overwrite dialog.
    EXPECT_EQ(
        view.questions.last(),
        QString("Overwrite Profile?|Settings profile with this name already exist, do you want to overwrite "
                "the existing profile?"));

    view.textAnswers = {QString("Last Used")};
    view.yesNoAnswers = {true};
    profiles.getProfileName();
    EXPECT_TRUE(readAll(file("Last Used")).contains("device = Changed\r\n"));

    view.textAnswers = {QString("New one")};
    profiles.getProfileName();  // a new name: no question
    EXPECT_EQ(view.listings.back(), std::make_pair(QStringList{"Last Used", "New one"}, QString("New one")));
    // The one queued yes was used up by the overwrite, which confirms that the new name caused no
    // question.
    EXPECT_TRUE(view.yesNoAnswers.empty());
}

TEST_F(Profiles, RefusedWritesReportAndLeaveNothing) {
    // The data folder sits under a plain file, so no folder can be created there.
    writeFile(m_dir.path() + "/blocker", "x");
    qputenv("LOCALAPPDATA", (m_dir.path() + "/blocker").toUtf8());
    FakeView view;
    auto profiles = flow(view);
    profiles.findSettingsProfiles();
    ASSERT_EQ(view.messages.size(), 1u);  // one attempt only
    EXPECT_EQ(view.messages[0], std::make_pair(savingSettingsErrorMessage(), true));
    // The list stays empty, yet "Last Used" is still named as the selection. The failed creation
    // is not tried a second time.
    EXPECT_EQ(view.listings.back(), std::make_pair(QStringList{}, QString("Last Used")));

    EXPECT_FALSE(profiles.saveSettings("Run"));
    EXPECT_EQ(view.messages.back(), std::make_pair(savingSettingsErrorMessage(), true));
    EXPECT_EQ(view.listings.back().second, QString("Run"));
    // One failure comes from findSettingsProfiles above and two from the save.
    EXPECT_EQ(logged.size(), 3);  // the save, then the one attempt at "Last Used"

    // A profile that exists as a folder cannot be replaced; the old content stays whole.
    qputenv("LOCALAPPDATA", m_dir.path().toUtf8());
    // The variable points at the usable folder again, and the same `profiles` object follows it.
    // Now only the name "Run.ini" is blocked, by a folder.
    QDir().mkpath(folder() + "/Run.ini");
    EXPECT_FALSE(profiles.saveSettings("Run"));
    // Hidden files are included, so a temporary file left by the failed save would be seen. "Last
    // Used.ini" is there because the refresh after the save found no profile and created one.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden), QStringList{"Last Used.ini"});
}

TEST(LogLink, PointsAtTheTemporaryFolder) {
    const QByteArray old = qgetenv("TEMP");
    // The backslashes of a Windows path must appear as forward slashes in the link.
    qputenv("TEMP", "C:\\Users\\Op\\AppData\\Local\\Temp");
    EXPECT_EQ(logLink(), QString("<a href=\"C:/Users/Op/AppData/Local/Temp\">log file</a>"));
    EXPECT_EQ(
        savingSettingsErrorMessage(),
        QString(
            "Error saving settings, see the <a href=\"C:/Users/Op/AppData/Local/Temp\">log file</a> for more "
            "details."));
    // Without TEMP the link falls back to the temporary folder that Qt reports.
    qunsetenv("TEMP");
    EXPECT_EQ(logLink(), QString("<a href=\"%1\">log file</a>").arg(QDir::tempPath()));
    // qgetenv returns a null array for a variable that was not set; in that case TEMP stays unset,
    // as it was before the test.
    if (!old.isNull()) qputenv("TEMP", old);
}
