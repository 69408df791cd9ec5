/*
 * Keeps a run on disk while it happens, one JSON object per line, and plays it back through the
 * same callbacks. sink() turns reports into lines and write() appends them under the lock; points
 * and hold lines carry just the values added since the last one, counted in m_sweepSent and
 * m_holdSent. readJournal() collects the run's description, and replay() reads the file again and
 * regrows the series. open() or reopen() must come before the first report, because write() drops
 * lines while no file is open.
 */
#include "run/RunJournal.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>
#include <cmath>

#include "base/Errors.h"
#include "base/TextForms.h"
#include "storage/FileFunctions.h"
#include "storage/FilePathCheck.h"
#include "storage/RunSidecar.h"

#ifdef Q_OS_UNIX
#include <sys/file.h>
#include <unistd.h>
#endif

namespace sunvexa::run {

namespace {

const QString K = QStringLiteral("k");

// JSON has no infinity or NaN: such a value keeps its text form.
QJsonValue number(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(text::formatDouble(value));
}
// A string holds one of the values JSON has no number for, and text that does not parse becomes
// NaN. A missing value becomes 0.0, which is why sweepDetails() checks contains() before it reads
// the time.
double numberFrom(const QJsonValue& value) {
    return value.isString() ? text::parseDouble(value.toString()).value_or(std::nan("")) : value.toDouble();
}

QJsonArray numbers(const Series& series, std::size_t from = 0) {
    QJsonArray out;
    for (std::size_t i = from; i < series.size(); ++i) out.append(number(series[i]));
    return out;
}
void appendNumbers(LiveSeries<double>& series, const QJsonValue& values) {
    for (const QJsonValue& v : values.toArray()) series.append(numberFrom(v));
}
Series seriesFrom(const QJsonValue& values) {
    LiveSeries<double> series;
    appendNumbers(series, values);
    return series.snapshot();
}

QJsonArray integers(const std::vector<int>& values) {
    QJsonArray out;
    for (int v : values) out.append(v);
    return out;
}
std::vector<int> integersFrom(const QJsonValue& values) {
    std::vector<int> out;
    for (const QJsonValue& v : values.toArray()) out.push_back(v.toInt());
    return out;
}

// Each value is stored with a tag for its type, since JSON has a single number type: the integer 5
// becomes ["i",5] and the double 5.0 becomes ["f",5], which would otherwise read back alike. A new
// alternative of SettingValue needs a branch here and one in settingFrom(), or it is stored as "n"
// and comes back as NoValue.
QJsonValue settingJson(const SettingValue& value) {
    return std::visit(
        [](const auto& v) -> QJsonValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, long long>)
                return QJsonArray{QStringLiteral("i"), static_cast<qint64>(v)};
            else if constexpr (std::is_same_v<T, double>)
                return QJsonArray{QStringLiteral("f"), number(v)};
            else if constexpr (std::is_same_v<T, QString>)
                return QJsonArray{QStringLiteral("s"), v};
            else if constexpr (std::is_same_v<T, std::vector<long long>>) {
                QJsonArray list;
                for (long long n : v) list.append(static_cast<qint64>(n));
                return QJsonArray{QStringLiteral("li"), list};
            } else if constexpr (std::is_same_v<T, QStringList>)
                return QJsonArray{QStringLiteral("ls"), QJsonArray::fromStringList(v)};
            else
                return QJsonArray{QStringLiteral("n")};
        },
        value);
}

SettingValue settingFrom(const QJsonArray& pair) {
    const QString kind = pair.at(0).toString();
    const QJsonValue v = pair.at(1);
    if (kind == QLatin1String("i")) return static_cast<long long>(v.toDouble());
    if (kind == QLatin1String("f")) return numberFrom(v);
    if (kind == QLatin1String("s")) return v.toString();
    if (kind == QLatin1String("li")) {
        std::vector<long long> list;
        for (const QJsonValue& n : v.toArray()) list.push_back(static_cast<long long>(n.toDouble()));
        return list;
    }
    if (kind == QLatin1String("ls")) {
        QStringList list;
        for (const QJsonValue& t : v.toArray()) list << t.toString();
        return list;
    }
    return NoValue{};
}

// Nulls, strings and lists keep their kind, lists by recursion; whatever is left is stored as a
// number, so an integer reading comes back from variantFrom() as a double.
QJsonValue variantJson(const QVariant& value) {
    if (value.isNull()) return QJsonValue(QJsonValue::Null);
    if (value.type() == QVariant::String) return value.toString();
    if (value.type() == QVariant::List) {
        QJsonArray list;
        for (const QVariant& v : value.toList()) list.append(variantJson(v));
        return list;
    }
    return number(value.toDouble());
}
QVariant variantFrom(const QJsonValue& value) {
    if (value.isNull()) return QVariant();
    if (value.isString()) return value.toString();
    if (value.isArray()) {
        QVariantList list;
        for (const QJsonValue& v : value.toArray()) list << variantFrom(v);
        return list;
    }
    return value.toDouble();
}

// The figures, the time and the unread points of a sweep line onto `sweep`.
void sweepDetails(const QJsonObject& o, SweepRecord& sweep) {
    if (o.contains(QStringLiteral("figures"))) {
        const QJsonArray figures = o.value(QStringLiteral("figures")).toArray();
        MetricMap map;
        // Figures are known by position alone, so these slots have to stand in the order in which
        // MetricMap::inOrder() gives them to sweepJson(). A null marks a figure that was not
        // determined; entries beyond the ninth are ignored, and a shorter array leaves the
        // remaining slots as they were built.
        Figure* figureSlots[] = {&map.pce,     &map.ff,      &map.jsc,   &map.voc,   &map.p_max,
                                 &map.p_max_v, &map.p_max_j, &map.shunt, &map.series};
        for (int i = 0; i < 9 && i < figures.size(); ++i)
            *figureSlots[i] =
                figures.at(i).isNull() ? Figure::undetermined() : Figure{numberFrom(figures.at(i)), true};
        sweep.figures = map;
    }
    if (o.contains(QStringLiteral("time"))) sweep.time = numberFrom(o.value(QStringLiteral("time")));
    sweep.unread = integersFrom(o.value(QStringLiteral("unread")));
}

QString stamp(const QDateTime& time) { return time.toString(Qt::ISODateWithMs); }

RunGap gapFrom(const QJsonObject& o) {
    return RunGap{numberFrom(o.value(QStringLiteral("from"))), numberFrom(o.value(QStringLiteral("to"))),
                  o.value(QStringLiteral("cause")).toString()};
}

void syncToDisk(QFile& file) {
    // flush() comes first, as it moves QFile's own buffer to the system; fsync() then has the
    // system write it to the device and would miss bytes still in that buffer. Off Unix the flush
    // is all that is done.
    file.flush();
#ifdef Q_OS_UNIX
    ::fsync(file.handle());
#endif
}

}  // namespace

QString journalFileName(const QString& label) { return label + QStringLiteral(" Run Journal.jsonl"); }

QString journalFallbackFolder() {
    const QString folder = profileFolder(QStringLiteral("Sunvexa/Journals"));
    QDir().mkpath(folder);
    return folder;
}

namespace journal {

QJsonObject settingsJson(const SettingsRecord& record) {
    // Arrays of pairs instead of objects, because QJsonObject sorts its keys and the order of the
    // sections and settings would be lost.
    QJsonArray sections;
    for (const auto& [name, section] : record.items()) {
        QJsonArray keys;
        for (const auto& [key, value] : section.items()) keys.append(QJsonArray{key, settingJson(value)});
        sections.append(QJsonArray{name, keys});
    }
    return QJsonObject{{QStringLiteral("sections"), sections}};
}

SettingsRecord settingsFrom(const QJsonObject& object) {
    SettingsRecord record;
    for (const QJsonValue& section : object.value(QStringLiteral("sections")).toArray()) {
        SettingsSection& s = record.section(section.toArray().at(0).toString());
        for (const QJsonValue& key : section.toArray().at(1).toArray())
            s.set(key.toArray().at(0).toString(), settingFrom(key.toArray().at(1).toArray()));
    }
    return record;
}

QJsonObject sweepJson(const SweepRecord& sweep) {
    QJsonObject o{{QStringLiteral("label"), sweep.label.text()},
                  {QStringLiteral("v"), numbers(sweep.voltage)},
                  {QStringLiteral("j"), numbers(sweep.current_density)}};
    if (sweep.figures) {
        QJsonArray figures;
        for (const Figure& f : sweep.figures->inOrder())
            figures.append(f.determined ? number(f.value) : QJsonValue(QJsonValue::Null));
        o.insert(QStringLiteral("figures"), figures);
    }
    if (sweep.time) o.insert(QStringLiteral("time"), number(*sweep.time));
    if (!sweep.unread.empty()) o.insert(QStringLiteral("unread"), integers(sweep.unread));
    return o;
}

SweepRecord sweepFrom(const QJsonObject& o) {
    SweepRecord sweep;
    sweep.label = SweepLabel::parse(o.value(QStringLiteral("label")).toString());
    sweep.voltage = seriesFrom(o.value(QStringLiteral("v")));
    sweep.current_density = seriesFrom(o.value(QStringLiteral("j")));
    sweepDetails(o, sweep);
    return sweep;
}

QJsonObject lightTempJson(const TempLightRecord& reading) {
    QJsonArray light, temp;
    for (const QVariant& v : reading.light) light.append(variantJson(v));
    for (const QVariant& v : reading.temp) temp.append(variantJson(v));
    QJsonObject o{{QStringLiteral("light"), light}, {QStringLiteral("temp"), temp}};
    if (reading.time) o.insert(QStringLiteral("time"), number(*reading.time));
    if (reading.interrupted) o.insert(QStringLiteral("interrupted"), true);
    return o;
}

TempLightRecord lightTempFrom(const QJsonObject& o) {
    TempLightRecord reading;
    for (const QJsonValue& v : o.value(QStringLiteral("light")).toArray()) reading.light << variantFrom(v);
    for (const QJsonValue& v : o.value(QStringLiteral("temp")).toArray()) reading.temp << variantFrom(v);
    if (o.contains(QStringLiteral("time"))) reading.time = numberFrom(o.value(QStringLiteral("time")));
    reading.interrupted = o.value(QStringLiteral("interrupted")).toBool();
    return reading;
}

}  // namespace journal

// ---- Writing ----

bool RunJournal::open(const QString& folder, const QString& label, const QString& mode,
                      const SettingsRecord& record, const QDateTime& started) {
    close();
    m_files.clear();
    m_sweepSent.clear();
    m_holdSent.clear();
    for (int attempt = 0; attempt < 2 && !m_file.isOpen(); ++attempt) {
        // The application's folder only when the save folder cannot take the journal.
        const QString place = attempt == 0 ? folder : journalFallbackFolder();
        if (place.isEmpty() || !QFileInfo(place).isDir()) continue;
        try {
            m_file.setFileName(checkExisting(QDir(place).filePath(journalFileName(label))));
        } catch (const Error&) {
            continue;
        }
        // NewOnly makes the open fail when the file exists, so an earlier journal is not
        // overwritten here; on the first attempt a failure leads on to the fallback folder.
        m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    }
    if (!m_file.isOpen()) return false;
#ifdef Q_OS_UNIX
    // Held while the program runs: a recovery leaves a run under way alone.
    ::flock(m_file.handle(), LOCK_EX | LOCK_NB);
#endif
    // Has to be the first line, since readJournal() refuses a file that starts with another.
    // `folder` is the folder asked for even when the journal itself went to the fallback folder,
    // so a reader still learns where the run was to be saved.
    write(QJsonObject{{K, QStringLiteral("head")},
                      {QStringLiteral("mode"), mode},
                      {QStringLiteral("folder"), folder},
                      {QStringLiteral("label"), label},
                      {QStringLiteral("started"), stamp(started)},
                      {QStringLiteral("record"), journal::settingsJson(record)}},
          true);
    return true;
}

bool RunJournal::reopen(const QString& path, const std::optional<QStringList>& files,
                        const QHash<long long, int>& holdSent) {
    close();
    m_files = files.value_or(QStringList());
    // With the sweep counts cleared, a sweep reported after the reopening is written whole with
    // from = 0 and replaces, on replay, what the journal held under that label. Holds go on from
    // their counts instead.
    m_sweepSent.clear();
    m_holdSent = holdSent;
    // Without `files`, the list and the hold counts are taken from the journal itself. The replay
    // reports each hold with its series as grown so far, so the last count entered for a pixel is
    // its total: hold lines of 1, 1 and 3 values leave 5.
    if (!files) {
        try {
            const JournalReading reading = readJournal(path);
            m_files = reading.files;
            Callbacks counts;
            counts.hold_callback = [this](const StabilisedHold& h) {
                m_holdSent.insert(h.pixel, static_cast<int>(h.time.size()));
            };
            reading.replay(counts, nullptr);
        } catch (const Error&) {
            return false;
        }
    }
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadWrite)) return false;
#ifdef Q_OS_UNIX
    ::flock(m_file.handle(), LOCK_EX | LOCK_NB);
#endif
    // A last line cut short is ended with a newline, or the next line would be joined to the
    // fragment and both be lost. A fragment that does not parse gives an empty object and is
    // passed over on reading. An empty file needs no newline, hence the starting value of `last`.
    const qint64 size = m_file.size();
    char last = '\n';
    if (size > 0 && m_file.seek(size - 1)) m_file.getChar(&last);
    m_file.seek(size);
    if (last != '\n') m_file.write("\n");
    syncToDisk(m_file);
    return true;
}

void RunJournal::write(const QJsonObject& line, bool toDisk) {
    // The mutex is recursive because noteFiles() and noteSaved() already hold it when they come
    // here.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_file.isOpen()) return;
    m_file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    // Syncing is slow, so lines without `toDisk` wait for the once-a-second sync: after a sync at
    // 0.0 s, a line at 0.4 s is just flushed, and one at 1.1 s is synced together with it. A power
    // failure can take the lines written since the last sync; lines such as pass and sweep_end ask
    // for `toDisk` and do not wait.
    const auto now = std::chrono::steady_clock::now();
    if (toDisk || now - m_lastSync >= std::chrono::seconds(1)) {
        syncToDisk(m_file);
        m_lastSync = now;
    } else {
        m_file.flush();  // to the system: a killed program loses nothing
    }
}

void RunJournal::sweepPoints(const SweepRecord& sweep) {
    const QString label = sweep.label.text();
    // With 40 points sent and 41 reported, `from` is 40 and the line carries one new value per
    // series; a report of 1 point after 40 sets it back to 0.
    int from = m_sweepSent.value(label, 0);
    // A sweep of a label begun again (the next Lifetime pass) starts from its first point.
    if (static_cast<int>(sweep.voltage.size()) < from) from = 0;
    // Built with empty series so that sweepJson() does not turn the whole sweep into JSON at each
    // report; v and j are then replaced by the new values alone.
    QJsonObject line = journal::sweepJson(
        SweepRecord{sweep.label, Series(), Series(), sweep.figures, sweep.time, sweep.unread});
    line.insert(K, QStringLiteral("points"));
    line.insert(QStringLiteral("from"), from);
    line.insert(QStringLiteral("v"), numbers(sweep.voltage, from));
    line.insert(QStringLiteral("j"), numbers(sweep.current_density, from));
    if (from == 0) line.insert(QStringLiteral("at"), stamp(QDateTime::currentDateTime()));
    m_sweepSent.insert(label, static_cast<int>(sweep.voltage.size()));
    write(line, false);
}

void RunJournal::holdPoints(const StabilisedHold& hold) {
    // -1 stands for a pixel with no hold line yet. `first` keeps that answer before `from` is
    // raised to 0 for use as an index.
    int from = m_holdSent.value(hold.pixel, -1);
    const bool first = from < 0;
    from = std::max(from, 0);
    QJsonObject line{{K, QStringLiteral("hold")},
                     {QStringLiteral("pixel"), static_cast<qint64>(hold.pixel)},
                     {QStringLiteral("from"), from},
                     {QStringLiteral("t"), numbers(hold.time, from)},
                     {QStringLiteral("v"), numbers(hold.voltage, from)},
                     {QStringLiteral("j"), numbers(hold.current_density, from)}};
    if (first) {
        line.insert(QStringLiteral("at"), stamp(QDateTime::currentDateTime()));
        line.insert(QStringLiteral("began"), number(hold.began));
    }
    m_holdSent.insert(hold.pixel, static_cast<int>(hold.time.size()));
    write(line, first);
}

// The callbacks hold a bare pointer to this journal, so it has to outlive them. The time of a pass
// comes from `arrival`, which must be callable once a pass is reported, while the other stamps
// take the current time.
Callbacks RunJournal::sink(std::function<QDateTime()> arrival) {
    Callbacks c;
    c.sweep_callback = [this](const SweepRecord& sweep) { sweepPoints(sweep); };
    c.sweep_end_callback = [this](const SweepRecord& sweep) {
        QJsonObject line = journal::sweepJson(sweep);
        line.insert(K, QStringLiteral("sweep_end"));
        line.insert(QStringLiteral("at"), stamp(QDateTime::currentDateTime()));
        write(line, true);
    };
    c.hold_callback = [this](const StabilisedHold& hold) { holdPoints(hold); };
    c.pass_callback = [this, arrival = std::move(arrival)](const LifetimePass& pass) {
        QJsonArray sweeps;
        for (const SweepRecord& sweep : pass.sweeps) sweeps.append(journal::sweepJson(sweep));
        QJsonObject line{
            {K, QStringLiteral("pass")}, {QStringLiteral("at"), stamp(arrival())}, {"sweeps", sweeps}};
        if (pass.stats) line.insert(QStringLiteral("stats"), journal::lightTempJson(*pass.stats));
        write(line, true);
    };
    c.tracking_callback = [this](const TrackingPoint& p) {
        QJsonObject line{{K, QStringLiteral("track")},
                         {QStringLiteral("at"), stamp(QDateTime::currentDateTime())},
                         {QStringLiteral("target"), p.target},
                         {QStringLiteral("time"), number(p.time)},
                         {QStringLiteral("p"), number(p.p_max)},
                         {QStringLiteral("v"), number(p.p_max_v)},
                         {QStringLiteral("j"), number(p.p_max_j)}};
        if (p.stats) line.insert(QStringLiteral("stats"), journal::lightTempJson(*p.stats));
        write(line, false);
    };
    c.light_temp_callback = [this](const TempLightRecord& reading) {
        QJsonObject line = journal::lightTempJson(reading);
        line.insert(K, QStringLiteral("light_temp"));
        line.insert(QStringLiteral("at"), stamp(QDateTime::currentDateTime()));
        write(line, true);
    };
    c.gap_callback = [this](const RunGap& gap) {
        write(QJsonObject{{K, QStringLiteral("gap")},
                          {QStringLiteral("at"), stamp(QDateTime::currentDateTime())},
                          {QStringLiteral("from"), number(gap.from)},
                          {QStringLiteral("to"), number(gap.to)},
                          {QStringLiteral("cause"), gap.cause}},
              true);
    };
    return c;
}

void RunJournal::noteFiles(const QStringList& paths) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (paths == m_files) return;
    // A reading takes the union of the lines, so when the files only grew at the end (a
    // Lifetime pass's J-V file) the line names the new ones alone: each path goes into
    // the journal once, however long the run.
    const bool grew =
        paths.size() > m_files.size() && std::equal(m_files.begin(), m_files.end(), paths.begin());
    // With m_files [a, b], the list [a, b, c] gives the line [c], while [a, c] is written whole.
    // This has to be worked out before m_files is replaced. The size check above also has to
    // precede std::equal(), which would read past the end of a shorter `paths`.
    const QStringList added = grew ? QStringList(paths.mid(m_files.size())) : paths;
    m_files = paths;
    write(QJsonObject{{K, QStringLiteral("files")},
                      {QStringLiteral("paths"), QJsonArray::fromStringList(added)}},
          true);
}

void RunJournal::noteSaved(const QStringList& paths) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Also after the run's end closed the journal: the save comes after it.
    const bool closed = !m_file.isOpen();
    // QFile keeps its name after close(), so an ended journal can be opened once more. Append
    // keeps what is in it, where WriteOnly alone would empty the file. With an empty name there is
    // no journal to note the save in.
    if (closed && (m_file.fileName().isEmpty() || !m_file.open(QIODevice::WriteOnly | QIODevice::Append)))
        return;
    write(QJsonObject{{K, QStringLiteral("saved")},
                      {QStringLiteral("paths"), QJsonArray::fromStringList(paths)}},
          true);
    if (closed) close();
}

void RunJournal::close() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_file.isOpen()) return;
    syncToDisk(m_file);
    m_file.close();
}

// ---- Reading ----

bool journalInUse(const QString& path) {
#ifdef Q_OS_UNIX
    // Tries the lock that open() and reopen() take, without waiting: a refusal means that another
    // open handle holds it, even one in this same program. The answer is false for a file that
    // cannot be opened, and on systems other than Unix, where no lock is taken.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    if (::flock(file.handle(), LOCK_EX | LOCK_NB) != 0) return true;
    ::flock(file.handle(), LOCK_UN);
#else
    Q_UNUSED(path);
#endif
    return false;
}

namespace {

// Each whole line of the journal at `path` in order, the first one too; a line cut short
// ends it. Throws FileError when it cannot be read.
template <typename Each>
void forEachLine(const QString& path, Each each) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw FileError(QStringLiteral("Cannot read the journal ") + path);
    while (!file.atEnd()) {
        const QByteArray bytes = file.readLine();
        if (!bytes.endsWith('\n')) break;  // cut short: written as the power went
        // A whole line that is not valid JSON gives an empty object; `each` is still called with
        // it and finds an empty kind.
        each(QJsonDocument::fromJson(bytes).object());
    }
}

QDateTime timeOf(const QJsonValue& value) {
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

}  // namespace

JournalReading readJournal(const QString& path) {
    JournalReading reading;
    reading.path = path;
    // Stays true until a first line has been accepted, so an empty file, or one whose single line
    // was cut short, is refused by the check after the loop.
    bool head = true;
    forEachLine(path, [&](const QJsonObject& line) {
        const QString kind = line.value(K).toString();
        if (head) {
            if (kind != QLatin1String("head")) throw FileError(QStringLiteral("Not a run journal: ") + path);
            reading.mode = line.value(QStringLiteral("mode")).toString();
            reading.folder = line.value(QStringLiteral("folder")).toString();
            reading.label = line.value(QStringLiteral("label")).toString();
            reading.started = timeOf(line.value(QStringLiteral("started")));
            reading.lastReport = reading.started;
            reading.record = journal::settingsFrom(line.value(QStringLiteral("record")).toObject());
            head = false;
            return;
        }
        // The last stamp in the file wins. Points lines carry one just when from is 0, and hold
        // lines just when they begin a hold, so after a break in mid-sweep this can be the time
        // the sweep began and not that of its last point.
        if (line.contains(QStringLiteral("at")))
            reading.lastReport = timeOf(line.value(QStringLiteral("at")));
        const QStringList paths = [&line] {
            QStringList out;
            for (const QJsonValue& p : line.value(QStringLiteral("paths")).toArray()) out << p.toString();
            return out;
        }();
        if (kind == QLatin1String("files")) {
            for (const QString& p : paths)
                if (!reading.files.contains(p)) reading.files << p;
        } else if (kind == QLatin1String("saved")) {
            reading.saved = true;
            reading.savedFiles << paths;
        } else if (!kind.isEmpty()) {
            // Points, sweep ends, holds, passes, tracking points, light and temperature readings
            // and gaps count as reports; the files and saved lines do not.
            ++reading.reports;
            if (kind == QLatin1String("gap")) reading.gaps.push_back(gapFrom(line));
        }
    });
    if (head) throw FileError(QStringLiteral("Not a run journal: ") + path);
    return reading;
}

namespace {

// The sweeps and holds of a replay, grown point by point as the journal wrote them.
struct Growing {
    struct Sweep {
        LiveSeries<double> v, j;
    };
    QHash<QString, Sweep> sweeps;
    struct Hold {
        LiveSeries<double> t, v, j;
        double began = 0.0;
    };
    QHash<long long, Hold> holds;

    SweepRecord points(const QJsonObject& o) {
        const QString label = o.value(QStringLiteral("label")).toString();
        // A line with from = 0 starts the label afresh and the others append: two lines of one
        // value each, with from 0 and 1, give reports of 1 and then 2 points.
        if (o.value(QStringLiteral("from")).toInt() == 0) sweeps.insert(label, Sweep());
        Sweep& s = sweeps[label];
        appendNumbers(s.v, o.value(QStringLiteral("v")));
        appendNumbers(s.j, o.value(QStringLiteral("j")));
        SweepRecord sweep{SweepLabel::parse(label), s.v.snapshot(), s.j.snapshot(), std::nullopt,
                          std::nullopt};
        sweepDetails(o, sweep);
        return sweep;
    }
    StabilisedHold hold(const QJsonObject& o) {
        const long long pixel = static_cast<long long>(o.value(QStringLiteral("pixel")).toDouble());
        if (o.value(QStringLiteral("from")).toInt() == 0) {
            holds.insert(pixel, Hold());
            // Kept with the hold because its later lines do not carry the start time, yet the
            // record built from each of them needs it.
            holds[pixel].began = numberFrom(o.value(QStringLiteral("began")));
        }
        Hold& h = holds[pixel];
        appendNumbers(h.t, o.value(QStringLiteral("t")));
        appendNumbers(h.v, o.value(QStringLiteral("v")));
        appendNumbers(h.j, o.value(QStringLiteral("j")));
        return StabilisedHold{pixel, h.t.snapshot(), h.v.snapshot(), h.j.snapshot(), h.began};
    }
};

TrackingPoint trackingFrom(const QJsonObject& o) {
    TrackingPoint p;
    p.target = o.value(QStringLiteral("target")).toString();
    p.time = numberFrom(o.value(QStringLiteral("time")));
    p.p_max = numberFrom(o.value(QStringLiteral("p")));
    p.p_max_v = numberFrom(o.value(QStringLiteral("v")));
    p.p_max_j = numberFrom(o.value(QStringLiteral("j")));
    if (o.contains(QStringLiteral("stats"))) p.stats = journal::lightTempFrom(o.value("stats").toObject());
    return p;
}

}  // namespace

void JournalReading::replay(const Callbacks& into, QDateTime* arrival) const {
    Growing growing;
    // The head, files and saved lines match no branch and are passed over. A FileError from the
    // reading reaches the caller.
    forEachLine(path, [&](const QJsonObject& o) {
        const QString kind = o.value(K).toString();
        if (kind == QLatin1String("points")) {
            into.sweep(growing.points(o));
        } else if (kind == QLatin1String("sweep_end")) {
            into.sweepEnded(journal::sweepFrom(o));
        } else if (kind == QLatin1String("hold")) {
            into.hold(growing.hold(o));
        } else if (kind == QLatin1String("pass")) {
            LifetimePass pass;
            for (const QJsonValue& s : o.value(QStringLiteral("sweeps")).toArray())
                pass.sweeps.push_back(journal::sweepFrom(s.toObject()));
            if (o.contains(QStringLiteral("stats")))
                pass.stats = journal::lightTempFrom(o.value(QStringLiteral("stats")).toObject());
            // Set before the pass is reported, so that the receiver can already read the pass's
            // own time through it, for instance by way of the `arrival` function of another
            // journal's sink().
            if (arrival) *arrival = timeOf(o.value(QStringLiteral("at")));
            into.pass(pass);
        } else if (kind == QLatin1String("track")) {
            into.tracked(trackingFrom(o));
        } else if (kind == QLatin1String("light_temp")) {
            into.lightTemp(journal::lightTempFrom(o));
        } else if (kind == QLatin1String("gap")) {
            into.gapEnded(gapFrom(o));
        }
    });
}

}  // namespace sunvexa::run
