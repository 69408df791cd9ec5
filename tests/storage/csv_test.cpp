/*
 * Compares the CSV code's output with exact expected bytes, then reads CSV back through Python and
 * through CsvParser. Tables are lists of columns, so cells grouped in one inner brace run down the
 * file, not across it. Rendering tests call csvBytes alone; saving and appending tests write into
 * a QTemporaryDir of their own and read the bytes back with readAll. The parser test feeds one
 * text in pieces and holds the rows against those of readCsv.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cmath>
#include <limits>
#include <thread>

#include "base/Errors.h"
#include "storage/FileFunctions.h"
#include "storage/JVDataReader.h"
#include "support/python_support.h"

using namespace sunvexa;

namespace {

// Opens without the Text flag so CR LF arrives as stored. A file that can't be opened gives a
// marker, which then shows up in the failed comparison.
QByteArray readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<missing>";
    return f.readAll();
}

// Decodes as UTF-8 so that "µA ✓" stays whole, and makes the cell explicitly text.
Cell txt(const char* s) { return QString::fromUtf8(s); }

struct CsvCase {
    const char* name;
    ColumnTable table;
    QByteArray expected;
};

}  // namespace

TEST(Csv, RendersTables) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A cell's form depends on its neighbours: 3 beside 12.5 and 20.25 becomes 3.0, but stays 3
    // once a cell is absent. In the same way true gives 1.0 beside a double, 1 beside an integer
    // and True beside text. An empty field is written bare in a wider row, but as "" when it is
    // the whole row, which would otherwise be a blank line.
    const std::vector<CsvCase> cases = {
        {"mixed columns of unequal length",
         {{txt("Pixel 1"), txt("V (V)"), 0.1, 0.2}, {txt(""), txt("J (A/cm^2)"), 1e-05}},
         "Pixel 1,\r\nV (V),J (A/cm^2)\r\n0.1,1e-05\r\n0.2,\r\n"},
        {"eight text cells",
         {{txt("a")}, {txt("b")}, {txt("c")}, {txt("d")}, {txt("e")}, {txt("f")}, {txt("g")}, {txt("h")}},
         "a,b,c,d,e,f,g,h\r\n"},
        {"numeric table takes floating form", {{12.5}, {3LL}, {20.25}}, "12.5,3.0,20.25\r\n"},
        {"an absent cell keeps own forms", {{12.5}, {3LL}, {Cell{}}}, "12.5,3,\r\n"},
        {"booleans with floats", {{true}, {false}, {2.0}}, "1.0,0.0,2.0\r\n"},
        {"booleans with integers", {{true}, {false}, {7LL}}, "1,0,7\r\n"},
        {"booleans beside text", {{true}, {-128LL}, {txt("x")}}, "True,-128,x\r\n"},
        {"text list needs quotes",
         {{txt("[1, 2, 3]")}, {std::vector<long long>{1, 2}}},
         "\"[1, 2, 3]\",\"[1, 2]\"\r\n"},
        {"quotes doubled, line breaks quoted",
         {{txt("say \"hi\"")}, {txt("a\r\nb")}, {txt("plain")}},
         "\"say \"\"hi\"\"\",\"a\r\nb\",plain\r\n"},
        {"lone empty field", {{txt("head"), txt(""), Cell{}}}, "head\r\n\"\"\r\n\"\"\r\n"},
        {"special doubles",
         {{nan}, {inf}, {-inf}, {-0.00012}, {1.5e-07}},
         "nan,inf,-inf,-0.00012,1.5e-07\r\n"},
        {"no columns", {}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(csvBytes(c.table), c.expected) << c.name;
}

TEST(Csv, ColumnOfHeadersAndValues) {
    // The second column has no header, so its first value, 7, lands in the header row. The third
    // is one cell short, hence the comma ending "1.0,9,".
    const ColumnTable table{columnOf({txt("V (V)")}, std::vector<double>{0.5, 1.0}),
                            columnOf({}, QVector<long long>{7, 8, 9}),
                            columnOf({txt("x")}, QStringList{"a,b"})};
    EXPECT_EQ(csvBytes(table), QByteArray("V (V),7,x\r\n0.5,8,\"a,b\"\r\n1.0,9,\r\n"));
}

TEST(Csv, SaveToCsvPadsWritesAndNeverOverwrites) {
    QTemporaryDir dir;
    const QString path = dir.filePath("Cell A J-V Data.csv");
    // Not const, because saveToCsv fills the short column up to three cells in the caller's table.
    ColumnTable table{{txt("x"), 1LL, 2LL}, {txt("y")}};
    EXPECT_EQ(saveToCsv(table, path), path);
    EXPECT_EQ(table[1].size(), 3);  // padded in place
    // The filler is an absent cell, not empty text, although both render as nothing.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(table[1][2]));
    EXPECT_EQ(readAll(path), QByteArray("x,y\r\n1,\r\n2,\r\n"));  // no BOM, CR LF

    // A name taken after the caller's check moves on to the next free number.
    ColumnTable second{{txt("second")}};
    EXPECT_EQ(saveToCsv(second, path), dir.filePath("Cell A J-V Data (2).csv"));
    ColumnTable third{{txt("third")}};
    // Asking for a name that already ends in (2) must count on to (3), not add a second number
    // after the first.
    EXPECT_EQ(saveToCsv(third, dir.filePath("Cell A J-V Data (2).csv")),
              dir.filePath("Cell A J-V Data (3).csv"));
    EXPECT_EQ(readAll(path), QByteArray("x,y\r\n1,\r\n2,\r\n"));
    EXPECT_EQ(readAll(dir.filePath("Cell A J-V Data (3).csv")), QByteArray("third\r\n"));
}

TEST(Csv, SaveToCsvIntoMissingFolderFails) {
    QTemporaryDir dir;
    ColumnTable table{{1.0}};
    // The missing parent folder is an error and must not be created on the way.
    EXPECT_THROW(saveToCsv(table, dir.filePath("missing/a.csv")), FileError);
    EXPECT_FALSE(QFile::exists(dir.filePath("missing")));
}

TEST(Csv, RacingWritersBothKeepTheirData) {
    QTemporaryDir dir;
    const QString path = dir.filePath("race.csv");
    constexpr int kRounds = 40;
    // Each thread appends to its own list, and the lists are read only after both joins, so they
    // need no lock.
    QStringList written[2];
    auto writer = [&](int id) {
        for (int i = 0; i < kRounds; ++i) {
            ColumnTable t{{static_cast<long long>(id)}, {static_cast<long long>(i)}};
            written[id] << saveToCsv(t, path);
        }
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    QStringList all = written[0] + written[1];
    all.removeDuplicates();
    // Both threads ask for the same name 40 times. A name handed out twice would leave fewer than
    // 80 after removing duplicates.
    EXPECT_EQ(all.size(), 2 * kRounds);
    // Distinct names aren't enough: the file returned for round 5 of writer 1 must still hold
    // "1,5".
    for (int id = 0; id < 2; ++id)
        for (int i = 0; i < kRounds; ++i)
            EXPECT_EQ(readAll(written[id][i]), QByteArray::number(id) + ',' + QByteArray::number(i) + "\r\n");
}

TEST(Csv, AppendCreatesAndAppends) {
    QTemporaryDir dir;
    const QString path = dir.filePath("life.csv");
    // Number forms are settled per call: 2 becomes 2.0 beside 1.5, whatever text rows are already
    // in the file.
    appendToCsv({{txt("Time")}, {txt("Jsc")}}, path);
    appendToCsv({{1.5}, {2LL}}, path);
    appendToCsv({{txt("a"), txt("b")}, {Cell{}, 3.0}}, path);
    EXPECT_EQ(readAll(path), QByteArray("Time,Jsc\r\n1.5,2.0\r\na,\r\nb,3.0\r\n"));

    // Unlike saveToCsv, appending refuses columns of unequal length, and the refusal must leave
    // the existing bytes as they were.
    EXPECT_THROW(appendToCsv({{1LL, 2LL}, {3LL}}, path), ValueError);
    EXPECT_EQ(readAll(path), QByteArray("Time,Jsc\r\n1.5,2.0\r\na,\r\nb,3.0\r\n"));
    EXPECT_THROW(appendToCsv({{1LL}}, dir.filePath("missing/x.csv")), FileError);
}

// Python's csv module reads back every cell as written.
TEST(Csv, PythonCsvReadsTheSameCells) {
    QTemporaryDir dir;
    ColumnTable table{
        {txt("Pixel 1"), txt("a,b"), txt("quote \" inside"), txt("line\nbreak"), txt("cr\rlf\r\n"),
         txt("µA ✓")},
        {txt(""), txt("  spaced  "), txt("[1, 2, 3]"), txt("'single'"), 1e-05, Cell{}},
    };
    const QString path = saveToCsv(table, dir.filePath("py.csv"));
    // Python's reader returns an empty list for a blank line, so the second row comes back as one
    // empty cell only because it is written as "".
    ColumnTable lone{{txt("only"), txt("")}};
    const QString lonePath = saveToCsv(lone, dir.filePath("lone.csv"));

    const auto out = test::runPython(
        QStringLiteral(
            "import csv, json, sys\n"
            "rows = [list(csv.reader(open(p, newline='', encoding='utf-8'))) for p in sys.argv[1:]]\n"
            "print(json.dumps(rows))\n"),
        {path, lonePath});
    if (!out) GTEST_SKIP() << "python3 not available";
    const QJsonArray files = QJsonDocument::fromJson(*out).array();
    ASSERT_EQ(files.size(), 2);

    // Listed row by row, two per row: row r is at 2r and 2r + 1, so row 4 pairs the text with line
    // breaks with "1e-05". The absent cell comes back as empty text.
    const QStringList texts = {"Pixel 1",         "",          "a,b",         "  spaced  ",
                               "quote \" inside", "[1, 2, 3]", "line\nbreak", "'single'",
                               "cr\rlf\r\n",      "1e-05",     "µA ✓",        ""};
    const QJsonArray rows = files[0].toArray();
    ASSERT_EQ(rows.size(), 6);
    for (int r = 0; r < 6; ++r) {
        const QJsonArray row = rows[r].toArray();
        ASSERT_EQ(row.size(), 2) << r;
        EXPECT_EQ(row[0].toString(), texts[2 * r]) << r;
        EXPECT_EQ(row[1].toString(), texts[2 * r + 1]) << r;
    }
    EXPECT_EQ(files[1].toArray(), (QJsonArray{QJsonArray{"only"}, QJsonArray{""}}));
}

// Text fed in pieces gives the rows of the whole, wherever the pieces are cut: inside a
// doubled quote, between CR and LF, right after a closing quote.
TEST(CsvParser, PiecesGiveTheRowsOfTheWhole) {
    const QStringList texts = {
        "a,b\r\nc,d\r\n",
        "\"x\"\"y\",\"p,q\"\r\n\"\"\"\",z\rlast",
        "Pixel 1,\r\nV (V),J (A/cm^2)\n0.1,-0.02\n\n",
        "\"multi\r\nline\",2\r\n",
        "\"ends with a quote\"\"\"",
    };
    for (const QString& text : texts) {
        const QList<QStringList> whole = sunvexa::readCsv(text);
        // Tries each pair of cut points, ends included, so empty pieces are fed as well and must
        // change nothing.
        for (int cut = 0; cut <= text.size(); ++cut) {
            for (int second = cut; second <= text.size(); ++second) {
                sunvexa::CsvParser parser;
                QList<QStringList> rows;
                const auto keep = [&rows](QStringList& row) { rows << row; };
                parser.feed(text.left(cut), keep);
                parser.feed(text.mid(cut, second - cut), keep);
                parser.feed(text.mid(second), keep);
                // Delivers a last row that has no line end, such as "last". It also settles a
                // quote at the very end of the text, which feed can't yet tell from the first half
                // of a doubled one.
                parser.finish(keep);
                ASSERT_EQ(rows, whole) << text.toStdString() << " cut at " << cut << " and " << second;
            }
        }
    }
    // Fixed rows are needed too, since the loop above would pass if readCsv and CsvParser were
    // wrong in the same way. Here a lone CR ends a row and four quotes make one.
    EXPECT_EQ(sunvexa::readCsv("\"x\"\"y\",\"p,q\"\r\n\"\"\"\",z\rlast"),
              (QList<QStringList>{{"x\"y", "p,q"}, {"\"", "z"}, {"last"}}));
    sunvexa::CsvParser open;
    // An open quote is no error while more text may follow, so the exception is expected from
    // finish.
    open.feed("\"never closed", [](QStringList&) {});
    EXPECT_THROW(open.finish([](QStringList&) {}), sunvexa::ValueError);
}
