// The window and the command line are two front ends on one measurement: for the same
// profile, run on the simulated instrument on a virtual clock from the same start, each
// mode's tab and its "run" command must write the same result files, byte for byte (files
// named by the time they were written compared in the order they were). The run record
// differs only where it says when the run happened and in what the window's instrument
// search found out.
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>

#include "base/Clock.h"
#include "models/JVModel.h"
#include "models/LifetimeModel.h"
#include "models/MaxPowerPointModel.h"
#include "models/StabilisedModel.h"
#include "presenters/JVPresenter.h"
#include "presenters/LifetimePresenter.h"
#include "presenters/MaxPowerPointPresenter.h"
#include "presenters/StabilisedPresenter.h"
#include "sim/Instrument.h"
#include "storage/IniFormat.h"
#include "storage/ProfileRestore.h"
#include "support/cli_support.h"
#include "support/file_support.h"
#include "support/presenter_fixture.h"
#include "ui/TavrinWidgets.h"
#include "views/JVView.h"
#include "views/LifetimeView.h"
#include "views/MaxPowerPointView.h"
#include "views/StabilisedView.h"

using namespace sunvexa;

namespace {

using testsupport::AnsweringView;
using testsupport::buildTab;
using testsupport::BuiltTab;

struct Mode {
    const char* row;
    const char* command;
    std::function<BuiltTab(const kestrune::InstrumentContext&, QThreadPool*)> build;
    // Writes the mode's profile (a short run, saving into `folder` under "Cell").
    std::function<QString(const QString& path, const QString& folder)> profile;
    bool unread = false;   // the run has points without a reading, which the record lists
    bool dropOut = false;  // the instrument falls silent for a while: the run rides through it
};

// The instrument as both front ends meet it; on their virtual clocks (both from the same
// start) a drop-out falls at the same moment of the run.
sim::SimConfig benchConfig(const Mode& m) {
    sim::SimConfig config = testsupport::quietConfig();
    if (m.dropOut) config.silences = {{1015.0, 1040.0}};
    return config;
}

// The Lifetime, Stabilised and Max Power Point rows again, riding through a drop-out of the
// instrument with the option from the profile ("ride_through" in the mode's section): both
// front ends carry it alike into every file and mark the same gap.
std::vector<Mode> withRidingThrough(std::vector<Mode> modes) {
    struct Variant {
        const char* row;
        const char* section;
        const char* name;
    };
    const Variant variants[] = {{"lifetime", "LIFETIME", "lifetime riding through drop-outs"},
                                {"stabilised", "STABILISED", "stabilised riding through drop-outs"},
                                {"max-power-point", "MPPT", "max-power-point riding through drop-outs"}};
    const std::size_t plain = modes.size();
    for (std::size_t i = 0; i < plain; ++i)
        for (const Variant& v : variants) {
            if (QLatin1String(modes[i].row) != QLatin1String(v.row)) continue;
            Mode m = modes[i];
            m.row = v.name;
            m.dropOut = true;
            m.profile = [profile = modes[i].profile, section = v.section](const QString& p,
                                                                          const QString& f) {
                const QString path = profile(p, f);
                TextRecord stored = ProfileRestore::readProfileFile(path);
                stored.section(QString::fromLatin1(section))
                    .set(QStringLiteral("ride_through"), QStringLiteral("12.5"));
                QFile file(path);
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(ini::write(stored));
                return path;
            };
            modes.push_back(m);
        }
    return modes;
}

const std::vector<Mode> kModes = withRidingThrough({
    {"characterisation", "characterisation", &buildTab<AnsweringView<JVView>, models::JVModel, JVPresenter>,
     [](const QString& p, const QString& f) {
         return clitest::writeProfile(p, f, [](TextRecord& t) {
             t.section("DEVICE").set("pixel_list", "[1, 2]");
             t.section("SAVE").set("auto_save", "1");
         });
     }},
    {"lifetime", "lifetime", &buildTab<AnsweringView<LifetimeView>, models::LifetimeModel, LifePresenter>,
     [](const QString& p, const QString& f) {
         return clitest::writeProfile(p, f, ProfileRestore::defaultLifetimeRecord(), [](TextRecord& t) {
             t.section("DEVICE").set("pixel_list", "[1, 2]");
             t.section("LIFETIME").set("duration", "0.01");
             t.section("LIFETIME").set("interval", "0.0");
             t.section("SAVE").set("auto_save", "1");
         });
     }},
    {"stabilised", "stabilised",
     &buildTab<AnsweringView<StabilisedView>, models::StabilisedModel, StabilisedPresenter>,
     [](const QString& p, const QString& f) {
         return clitest::writeProfile(p, f, ProfileRestore::defaultStabilisedRecord(), [](TextRecord& t) {
             t.section("DEVICE").set("pixel_list", "[1, 2]");
             t.section("STABILISED").set("duration", "0.1");
             t.section("STABILISED").set("interval", "1.0");
             t.section("SAVE").set("auto_save", "1");
         });
     }},
    {"max-power-point", "max-power-point",
     &buildTab<AnsweringView<MaxPowerPointView>, models::MaxPowerPointModel, MaxPowerPointPresenter>,
     [](const QString& p, const QString& f) {
         return clitest::writeMaxPowerPointProfile(p, f, [](TextRecord& t) {
             t.section("DEVICE").set("pixel", "3");
             t.section("MPPT").set("duration", "0.01");
             t.section("SAVE").set("auto_save", "1");
         });
     }},
    // A fixed range too small for the top of the sweep.
    {"characterisation without some readings", "characterisation",
     &buildTab<AnsweringView<JVView>, models::JVModel, JVPresenter>,
     [](const QString& p, const QString& f) {
         return clitest::writeProfile(p, f, [](TextRecord& t) {
             t.section("SYSTEM").set("i_range", "3");
             t.section("JV").set("start_v", "0.0");
             t.section("JV").set("end_v", "2.0");
             t.section("SAVE").set("auto_save", "1");
         });
     },
     true},
});

using testsupport::filesBelow;

// Each file below `root` by the name it is compared under: its own, but for a Lifetime
// run's pass files, which are named by the wall-clock second each pass arrived
// ("J-V Data/26-12-16_04-17-03 J-V Data (2).csv"). The two runs happen at different
// moments, so those are compared in the order they arrived: "J-V Data/pass 1", ...
QMap<QString, QString> comparedNames(const QString& root) {
    static const QRegularExpression pass(QStringLiteral(
        "^J-V Data/(\\d\\d-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d) J-V Data(?: \\((\\d+)\\))?\\.csv$"));
    QMap<QString, QString> names;
    std::vector<std::tuple<QString, int, QString>> passes;  // second, number, file
    for (const QString& file : filesBelow(root)) {
        const QRegularExpressionMatch m = pass.match(file);
        if (!m.hasMatch()) {
            names.insert(file, file);
            continue;
        }
        passes.emplace_back(m.captured(1), m.captured(2).isEmpty() ? 1 : m.captured(2).toInt(), file);
    }
    std::sort(passes.begin(), passes.end());
    for (std::size_t k = 0; k < passes.size(); ++k)
        names.insert(std::get<2>(passes[k]), QStringLiteral("J-V Data/pass %1").arg(k + 1));
    return names;
}

// A run record without the entries that say when the run happened, and without the
// board number: the window knows it from its instrument search, a command line given
// --address has searched for nothing. The files it names are given their compared names.
QJsonObject timeless(const QByteArray& bytes, const QMap<QString, QString>& names) {
    QJsonObject doc = QJsonDocument::fromJson(bytes).object();
    for (const char* key : {"started", "ended"}) doc.remove(QLatin1String(key));
    QJsonObject instrument = doc[QStringLiteral("instrument")].toObject();
    instrument.remove(QStringLiteral("serial_number"));
    doc[QStringLiteral("instrument")] = instrument;
    QJsonArray files;
    for (const QJsonValue& file : doc[QStringLiteral("files")].toArray())
        files.append(names.value(file.toString(), file.toString()));
    doc[QStringLiteral("files")] = files;
    return doc;
}

// A run journal's reports without their times and places, line by line.
QStringList timelessJournal(const QByteArray& bytes) {
    QStringList lines;
    for (const QByteArray& line : bytes.split('\n')) {
        QJsonObject o = QJsonDocument::fromJson(line).object();
        for (const char* key : {"at", "started", "folder", "paths"}) o.remove(QLatin1String(key));
        lines << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    return lines;
}

}  // namespace

class TestFrontEnds : public QObject {
    Q_OBJECT

    QThreadPool pool;
    std::unique_ptr<testsupport::TestFolders> folders;

private slots:
    void initTestCase() { folders = std::make_unique<testsupport::TestFolders>(); }

    void windowAndCommandLineWriteTheSameFiles_data() {
        QTest::addColumn<int>("mode");
        for (int m = 0; m < int(kModes.size()); ++m) QTest::newRow(kModes[m].row) << m;
    }

    void windowAndCommandLineWriteTheSameFiles() {
        QFETCH(int, mode);
        const Mode& m = kModes[mode];
        folders->fresh();
        // Both runs save into the same folder (the settings files name it), which is
        // moved aside after each.
        QTemporaryDir work;
        const QString out = work.filePath(QStringLiteral("out"));
        const QString window = work.filePath(QStringLiteral("window"));
        const QString cli = work.filePath(QStringLiteral("cli"));
        QVERIFY(QDir().mkpath(out));
        const QString profile = m.profile(work.filePath(QStringLiteral("p.ini")), out);

        // The window: the profile restored onto the tab's panels, Start pressed.
        {
            testsupport::SimulatedBench bench(benchConfig(m));
            BuiltTab b = m.build(bench.context, &pool);
            b.presenter->setDeviceAddresses({{1, QStringLiteral("COM3")}});
            b.view->setSettings(ProfileRestore::readProfileFile(profile));
            QSignalSpy finished(b.presenter.get(), &MeasurementPresenter::finish_signal);
            b.view->findChild<Controls*>()->start_btn->click();
            QVERIFY(!finished.isEmpty() || finished.wait(30000));
            pool.waitForDone(10000);
            QCoreApplication::processEvents();
            const models::RunOutcome& outcome = b.engine->outcome();
            QVERIFY2(m.dropOut ? outcome.completedWithGaps() : outcome.isCompleted(),
                     qPrintable(outcome.text()));
            // Points without a reading are said in red in the log, as the run goes.
            auto* log = b.view->findChild<MessageText*>();
            const QTextCursor found = log->document()->find(QStringLiteral("without a reading"));
            QCOMPARE(!found.isNull(), m.unread);
            if (m.unread)
                QCOMPARE(found.charFormat().foreground().color(),
                         QColor(QLatin1Char('#') + MessageText::colourHex(QStringLiteral("r"))));
        }
        QVERIFY(QDir().rename(out, window) && QDir().mkpath(out));

        // The command line: the same profile.
        clitest::SimBench bench(benchConfig(m));
        const clitest::Outcome o = clitest::run(
            {QStringLiteral("run"), QString::fromLatin1(m.command), QStringLiteral("--profile"), profile,
             QStringLiteral("--address"), QStringLiteral("COM3"), QStringLiteral("--yes")},
            bench.context);
        QVERIFY2(o.status == (m.dropOut ? 1 : 0), qPrintable(o.err));
        QVERIFY(QDir().rename(out, cli));

        const QMap<QString, QString> windowNames = comparedNames(window), cliNames = comparedNames(cli);
        QVERIFY(windowNames.size() >= 3);
        QStringList files = windowNames.values(), cliFiles = cliNames.values();
        files.sort();
        cliFiles.sort();
        QCOMPARE(cliFiles, files);
        for (const QString& name : files) {
            const QByteArray a = testsupport::readFileBytes(QDir(window).filePath(windowNames.key(name)));
            const QByteArray b = testsupport::readFileBytes(QDir(cli).filePath(cliNames.key(name)));
            if (name.endsWith(QLatin1String("Run.json"))) {
                const QJsonObject fromWindow = timeless(a, windowNames), fromCli = timeless(b, cliNames);
                QCOMPARE(fromWindow[QStringLiteral("ending")].toObject().contains(
                             QStringLiteral("points_without_reading")),
                         m.unread);
                QCOMPARE(fromCli.keys(), fromWindow.keys());
                for (const QString& key : fromWindow.keys()) {
                    const auto compact = [](const QJsonValue& v) {
                        return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("v"), v}})
                                                     .toJson(QJsonDocument::Compact));
                    };
                    QVERIFY2(fromCli[key] == fromWindow[key],
                             qPrintable(key + QStringLiteral(": ") + compact(fromWindow[key]) +
                                        QStringLiteral(" vs ") + compact(fromCli[key])));
                }
            } else if (name.endsWith(QLatin1String("Run Journal.jsonl"))) {
                const QStringList fromWindow = timelessJournal(a), fromCli = timelessJournal(b);
                for (int i = 0; i < std::min(fromWindow.size(), fromCli.size()); ++i)
                    QCOMPARE(fromCli[i], fromWindow[i]);
                QCOMPARE(fromCli.size(), fromWindow.size());  // the same reports, in order
            } else {
                QVERIFY2(a == b, qPrintable(name + QStringLiteral(" differs:\n") + QString::fromUtf8(a) +
                                            QStringLiteral("\n---\n") + QString::fromUtf8(b)));
            }
        }
    }
};

QTEST_MAIN(TestFrontEnds)
#include "tst_frontends.moc"
