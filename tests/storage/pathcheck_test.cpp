/*
 * Checks the path helpers on real files and folders in temporary directories. The save checks
 * report a refusal by throwing ValueError, and the tests compare its text, which pins down both
 * the wording and the order of the checks. pathCreatable answers with a bool instead, and
 * checkExisting returns a name that is still free.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/Errors.h"
#include "storage/FilePathCheck.h"

using namespace sunvexa;

namespace {

// The file is created empty and closed when `f` goes out of scope. A failed ASSERT leaves only
// this helper; the calling test runs on.
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// The message validSaveCheck raises, or "" when it passes.
QString saveCheckMessage(const QString& folder, const QString& name) {
    try {
        // A pass has to return true as well as not throw. An exception of another type is not
        // caught and fails the test.
        EXPECT_TRUE(validSaveCheck(folder, name));
        return QString();
    } catch (const ValueError& e) {
        return e.message();
    }
}

}  // namespace

TEST(PathCheck, ValidSaveCheckReportsTheFirstFailingCheck) {
    QTemporaryDir dir;
    touch(dir.filePath("plain-file"));
    const QString invalid = QStringLiteral("File name not valid, cannot contain \\ / : * ? \" < > |");
    struct Case {
        QString folder, name, message;
    };
    // The order is folder given, folder exists, name given, name valid: a missing folder with an
    // empty name is reported for the folder. "." and "./" count as no folder, and a plain file
    // does not count as one.
    const std::vector<Case> cases = {
        {"", "", "No save directory entered"},
        {".", "data", "No save directory entered"},
        {"./", "data", "No save directory entered"},
        {dir.filePath("missing"), "", "Save directory does not exist"},
        {dir.filePath("plain-file"), "data", "Save directory does not exist"},
        {dir.path(), "", "No file name entered"},
        {dir.path(), "a:b", invalid},
        {dir.path(), "Cell A J-V Data.csv", ""},
        {dir.path() + "/", "Last Used", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(saveCheckMessage(c.folder, c.name), c.message) << c.folder.toStdString();
    // Tries each forbidden character by itself, so none can drop out of the check behind another.
    for (const QChar ch : QStringLiteral("\\/:*?\"<>|"))
        EXPECT_EQ(saveCheckMessage(dir.path(), QStringLiteral("a") + ch + QStringLiteral("b")), invalid)
            << ch.toLatin1();
}

TEST(PathCheck, ReadOnlyFolderIsNotWritable) {
    // The permission bits do not stop root, so the refusal expected below would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write into read-only folders";
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("ro");
    const QString ro = dir.filePath("ro");
    // Read and execute without write: the folder can be entered and listed, but no file can be
    // created in it.
    QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_EQ(saveCheckMessage(ro, "data"), QStringLiteral("Save directory or file name not valid"));
    EXPECT_FALSE(pathCreatable(ro + "/data.csv"));
    QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(PathCheck, ValidFullPathCheckSplitsThePath) {
    QTemporaryDir dir;
    EXPECT_TRUE(validFullPathCheck(dir.filePath("Cell A Metrics.csv")));
    auto message = [](const QString& path) {
        try {
            validFullPathCheck(path);
            return QString();
        } catch (const ValueError& e) {
            return e.message();
        }
    };
    EXPECT_EQ(message(dir.filePath("missing/Cell A.csv")), QStringLiteral("Save directory does not exist"));
    // A bare file name counts as having no folder here, although pathCreatable accepts one and
    // takes the working folder.
    EXPECT_EQ(message("Cell A.csv"), QStringLiteral("No save directory entered"));
    EXPECT_EQ(message(dir.path() + "/"), QStringLiteral("No file name entered"));
}

TEST(PathCheck, CheckExistingNumbersTakenNames) {
    QTemporaryDir dir;
    const QString d = dir.path() + "/";
    EXPECT_EQ(checkExisting(d + "free.csv"), d + "free.csv");
    touch(d + "data.csv");
    EXPECT_EQ(checkExisting(d + "data.csv"), d + "data (2).csv");
    touch(d + "data (2).csv");
    // Counting starts at 2 and goes on to the first free number, so with "(2)" taken the result is
    // "(3)".
    EXPECT_EQ(checkExisting(d + "data.csv"), d + "data (3).csv");
    touch(d + "a.b.csv");
    // The number goes before the last dot only. A name without a dot, or with just a leading one,
    // gets it at the end.
    EXPECT_EQ(checkExisting(d + "a.b.csv"), d + "a.b (2).csv");
    touch(d + "Settings");
    EXPECT_EQ(checkExisting(d + "Settings"), d + "Settings (2)");
    touch(d + ".hidden");
    EXPECT_EQ(checkExisting(d + ".hidden"), d + ".hidden (2)");
    QDir(dir.path()).mkdir("folder.csv");  // a folder takes the name too
    EXPECT_EQ(checkExisting(d + "folder.csv"), d + "folder (2).csv");
}

TEST(PathCheck, PathCreatable) {
    QTemporaryDir dir;
    EXPECT_TRUE(pathCreatable(dir.filePath("x.csv")));
    EXPECT_FALSE(pathCreatable(dir.filePath("missing/x.csv")));
    // The working folder belongs to the whole process, so it is put back before the temporary
    // folder is removed and other tests run.
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    EXPECT_TRUE(pathCreatable("x.csv"));  // no folder part: the working folder
    QDir::setCurrent(old);
}
