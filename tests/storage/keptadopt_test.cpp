// A run's kept files found on disk again after the run ended without its end: each file
// takes the file on disk that holds its start (or more), and the sync only adds what is
// missing; a file that holds something else is left alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "storage/KeptResultFiles.h"

namespace {

using sunvexa::KeptResultFiles;

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

TEST(KeptResultFilesAdopt, EachFileTakesWhatOnDiskIsItsStartAndGetsOnlyTheRest) {
    struct Case {
        const char* what;
        QByteArray onDisk;    // "cell Data.csv" as the killed run left it
        QByteArray expected;  // that file after the sync
        bool numberedCopy;    // the whole file went to "cell Data (2).csv" instead
    };
    const QByteArray whole = "V,J\r\n1,2\r\n3,4\r\n";
    const Case cases[] = {
        {"header only", "V,J\r\n", whole, false},
        {"a row cut short", "V,J\r\n1,2\r\n3", whole, false},
        {"everything", whole, whole, false},
        {"a row more than the journal", whole + "5,6\r\n", whole + "5,6\r\n", false},
        {"another run's file", "V,J\r\n9,9\r\n", "V,J\r\n9,9\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath("cell Data.csv");
        put(path, c.onDisk);
        KeptResultFiles kept({}, {});
        kept.startRun(QString(), QString());
        const int file = kept.addFile(QString(), " Data.csv", true, "V,J\r\n");
        kept.append(file, "1,2\r\n3,4\r\n");
        kept.resultArrived();
        kept.moveTo(dir.path(), "cell");
        kept.adopt({path});
        EXPECT_TRUE(kept.saveEverything());
        EXPECT_EQ(contentOf(path), c.expected);
        const QString copy = QDir(dir.path()).filePath("cell Data (2).csv");
        EXPECT_EQ(QFile::exists(copy), c.numberedCopy);
        if (c.numberedCopy) {
            EXPECT_EQ(contentOf(copy), whole);
        }
        EXPECT_TRUE(kept.history().rewritten.isEmpty());
    }
}

TEST(KeptResultFilesAdopt, ANumberedFileIsFoundByItsContent) {
    QTemporaryDir dir;
    const QString plain = QDir(dir.path()).filePath("cell Data.csv");
    const QString numbered = QDir(dir.path()).filePath("cell Data (3).csv");
    put(plain, "V,J\r\n7,7\r\n");  // an earlier run's
    put(numbered, "V,J\r\n1,2\r\n");
    KeptResultFiles kept({}, {});
    kept.startRun(dir.path(), "cell");
    const int file = kept.addFile(QString(), " Data.csv", true, "V,J\r\n1,2\r\n3,4\r\n");
    kept.resultArrived();
    kept.adopt({plain, numbered, QDir(dir.path()).filePath("cell Other (2).csv")});
    EXPECT_TRUE(kept.saveEverything());
    EXPECT_EQ(kept.path(file), numbered);
    EXPECT_EQ(contentOf(numbered), "V,J\r\n1,2\r\n3,4\r\n");
    EXPECT_EQ(contentOf(plain), "V,J\r\n7,7\r\n");
}

}  // namespace
