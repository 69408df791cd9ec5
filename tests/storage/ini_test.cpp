/*
 * Checks the INI form of settings in both directions: ini::write against exact bytes, and
 * ini::read against the record it should give or the ValueError it should raise. Typed settings
 * become text in TextRecord::fromSettings before they are written, and reading gives text again,
 * not typed values. The tests flatten records with dump, so one string comparison covers sections,
 * keys, values and their order. The last test exchanges files with Python's configparser and is
 * skipped where Python can't be run.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "base/Errors.h"
#include "storage/IniFormat.h"
#include "support/python_support.h"

using namespace sunvexa;

namespace {

// Sections as "NAME{key=value;...}" for compact comparisons.
QString dump(const TextRecord& record) {
    QString out;
    // Nothing is escaped, so a value holding ";" looks like two entries. That is fine for
    // comparing, but the result can't be parsed back.
    for (const auto& [name, section] : record.items()) {
        out += name + "{";
        for (const auto& [key, value] : section.items()) out += key + "=" + value + ";";
        out += "}";
    }
    return out;
}

// Collects values that are easy to spoil: an empty one, a double that must keep its ".0", one with
// an exponent, both kinds of list, backslashes with percent signs, and a label full of characters
// that mean something in INI files.
TextRecord sampleRecord() {
    SettingsRecord r;
    r.section("SYSTEM").set("address", QString());
    r.section("SYSTEM").set("i_range", 0LL);
    r.section("JV").set("start_v", -1.0);
    r.section("JV").set("inc_v", 1e-05);
    r.section("DEVICE").set("pixel_list", std::vector<long long>{1, 2, 3});
    r.section("DEVICE").set("channels", QStringList{"smu1", "smu2"});
    r.section("SAVE").set("directory", QStringLiteral("C:\\data\\%APPDATA%"));
    r.section("SAVE").set("device", QStringLiteral("50% = \"best\" ; #1 [x]"));
    return TextRecord::fromSettings(r);
}

}  // namespace

TEST(Ini, WritesTheProfileForm) {
    // Each section ends with a blank line, the last one included, and an empty value keeps the
    // space after "=". The device label is written bare, with no quotes or escapes.
    EXPECT_EQ(
        ini::write(sampleRecord()),
        QByteArray("[SYSTEM]\r\naddress = \r\ni_range = 0\r\n\r\n"
                   "[JV]\r\nstart_v = -1.0\r\ninc_v = 1e-05\r\n\r\n"
                   "[DEVICE]\r\npixel_list = [1, 2, 3]\r\nchannels = ['smu1', 'smu2']\r\n\r\n"
                   "[SAVE]\r\ndirectory = C:\\data\\%APPDATA%\r\ndevice = 50% = \"best\" ; #1 [x]\r\n\r\n"));
    TextRecord mixed;
    mixed.section("JV").set("Start_V", "1.0");
    EXPECT_EQ(ini::write(mixed), QByteArray("[JV]\r\nstart_v = 1.0\r\n\r\n"));
}

TEST(Ini, ReadsWhatItWrites) {
    TextSection odd;
    odd.set("label", QStringLiteral("µ ✓ 100%"));
    // The later lines must be written so that the reader takes them as continuations. Otherwise
    // "[SAVE]" would open a section a second time and the reading would fail.
    odd.set("injected", QStringLiteral("x\n[SAVE]\ndirectory = /etc"));  // stays one value
    TextRecord record = sampleRecord();
    record.section("ODD") = odd;
    const TextRecord back = ini::read(ini::write(record));
    EXPECT_EQ(dump(back), dump(record));
    EXPECT_EQ(back.sectionNames(), (QStringList{"SYSTEM", "JV", "DEVICE", "SAVE", "ODD"}));
}

TEST(Ini, ReadsLenientForms) {
    struct Case {
        const char* name;
        QByteArray text;
        QString expected;
    };
    // Indentation alone doesn't make a continuation: "  Start_V" comes straight after its section
    // header, so it is a key. After "a = one" the indented lines join the value without their
    // indent, and the blank line between them is kept, while a trailing blank line is dropped. The
    // first separator splits the line, so "c = =x" gives "=x".
    const std::vector<Case> cases = {
        {"comments, blanks, case of keys, LF only",
         "# top comment\n; another\n\n[JV]\n  Start_V   =   -1.0  \n; inside\nEND_V=1\n",
         "JV{start_v=-1.0;end_v=1;}"},
        {"colon separator and empty values", "[S]\na: 1\nb =\nc = =x\n", "S{a=1;b=;c==x;}"},
        {"section names are exact", "[jv]\na = 1\n[JV]\na = 2\n", "jv{a=1;}JV{a=2;}"},
        {"continuation lines", "[S]\na = one\n\ttwo\n\n  three\nb = 4\n", "S{a=one\ntwo\n\nthree;b=4;}"},
        {"byte-order mark and CR line ends", "\xEF\xBB\xBF[S]\ra = 1\r\r\n", "S{a=1;}"},
        {"empty file", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(dump(ini::read(c.text)), c.expected) << c.name;
}

TEST(Ini, RefusesDamagedFiles) {
    // A repeated section or key is refused rather than merged or overwritten. Keys are compared
    // without case, so osr and OSR clash, whereas [jv] and [JV] may stand side by side.
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"not UTF-8", "[S]\na = \xFF\xFE\n"},
        {"key before any section", "a = 1\n[S]\n"},
        {"section twice", "[S]\na = 1\n[S]\nb = 2\n"},
        {"key twice, other case", "[S]\nosr = 1\nOSR = 2\n"},
        {"line without separator", "[S]\nhysteresis\n"},
        {"empty key", "[S]\n = 1\n"},
        {"empty brackets", "[]\n"},
    };
    for (const auto& [name, text] : cases) EXPECT_THROW(ini::read(text), ValueError) << name;
}

// Python's configparser (interpolation off) reads our profiles back to the same texts,
// and we read what configparser writes.
TEST(Ini, AgreesWithPythonConfigparser) {
    QTemporaryDir dir;
    TextRecord record = sampleRecord();
    // With interpolation on, configparser would try to expand "%(x)s", so both Python parsers turn
    // it off.
    record.section("ODD").set("label", QStringLiteral("µ ✓ 100% %(x)s"));
    record.section("ODD").set("two_lines", QStringLiteral("first\nsecond"));
    const QString ours = dir.filePath("ours.ini");
    {
        // The inner scope closes the file, which flushes it before Python opens it by name.
        QFile f(ours);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini::write(record));
    }
    const QString theirs = dir.filePath("theirs.ini");
    const auto out = test::runPython(
        QStringLiteral("import configparser, json, sys\n"
                       "c = configparser.ConfigParser(interpolation=None)\n"
                       "c.read(sys.argv[1], encoding='utf-8')\n"
                       "print(json.dumps([[s, [[k, v] for k, v in c[s].items()]] for s in c.sections()]))\n"
                       "w = configparser.ConfigParser(interpolation=None)\n"
                       "w['SYSTEM'] = {'Address': 'COM3', 'osr': '5'}\n"
                       "w['SAVE'] = {'directory': '', 'device': '50% \"x\" ; y', 'notes': 'a\\nb'}\n"
                       "w['MPPT'] = {'channels': \"['smu1', 'smu2']\"}\n"
                       "with open(sys.argv[2], 'w', encoding='utf-8') as f: w.write(f)\n"),
        {ours, theirs});
    if (!out) GTEST_SKIP() << "python3 not available";

    QString pythonView;
    // Builds the same "NAME{key=value;}" text as dump, so the two formats must be changed
    // together.
    for (const auto& s : QJsonDocument::fromJson(*out).array()) {
        pythonView += s.toArray()[0].toString() + "{";
        for (const auto& kv : s.toArray()[1].toArray())
            pythonView += kv.toArray()[0].toString() + "=" + kv.toArray()[1].toString() + ";";
        pythonView += "}";
    }
    EXPECT_EQ(pythonView, dump(record));

    QFile f(theirs);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // configparser lower-cases "Address" itself and indents the second line of notes. The script
    // opens the file in text mode, so its line ends are the platform's own.
    EXPECT_EQ(dump(ini::read(f.readAll())),
              QStringLiteral("SYSTEM{address=COM3;osr=5;}SAVE{directory=;device=50% \"x\" ; y;notes=a\nb;}"
                             "MPPT{channels=['smu1', 'smu2'];}"));
}
