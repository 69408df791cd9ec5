// "sunvexa-cli fleet": the lab at a glance, read from the broker the stations publish to.
// It subscribes read-only; on a terminal the table is drawn again in place every second,
// otherwise it is printed once and then each station's row again as plain lines when it
// changes; --json prints the table once for scripts.
#include <QJsonArray>
#include <QJsonDocument>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include "cli/Commands.h"
#include "cli/ProgressLine.h"
#include "fleet/FleetModel.h"
#include "fleet/MqttSubscriber.h"

namespace sunvexa::cli {

// The extern declaration in cli/Commands.h gives this const pointer external linkage; without it
// the name would be local to this source.
const char* const FLEET_HELP =
    "Usage: sunvexa-cli fleet [--broker URL] [--json | --once] [--seconds N]\n"
    "\n"
    "The lab's stations as they publish to the broker: one row per station (name, state,\n"
    "mode, device label, progress, time left, last efficiency, alarms, last heard), the ones\n"
    "that need attention first. Read-only: nothing is published.\n"
    "\n"
    "Options:\n"
    "  --broker URL        mqtt://[user@]host[:port] or mqtts://... (TLS); default:\n"
    "                      SUNVEXA_BROKER. The password comes from SUNVEXA_BROKER_PASSWORD,\n"
    "                      the TLS authority from SUNVEXA_BROKER_CA_FILE.\n"
    "  --json              Print the table once as JSON (an array of stations) and end.\n"
    "  --once              Print the table once and end.\n"
    "  --seconds N         End after N seconds (default: run until Ctrl+C).\n"
    "  -h, --help          Show this help.\n"
    "\n"
    "On a terminal the table is redrawn in place every second; otherwise it is printed once\n"
    "and each station's row again, as a plain line, when it changes.\n"
    "Exit status: 0 success, 1 the broker could not be read, 2 bad usage.\n";

namespace {

using WallClock = std::chrono::steady_clock;

// Links the subscriber's callbacks with the waits in settle and follow. The mutex guards the plain
// fields; changed is notified after a message has been taken.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    // Steady time, so a change of the system clock cannot stretch or cut short the waits.
    WallClock::time_point last = WallClock::now();
    int count = 0;
    QString problem;
};

void printTable(std::ostream& out, const fleet::FleetModel& model) {
    for (const QString& line : fleet::FleetModel::tableLines(model.rows(), QDateTime::currentDateTime()))
        writeLine(out, line);
}

// Until the retained statuses have come: a quiet moment after the subscription, at most 3 s.
void settle(Heard& heard) {
    const auto deadline = WallClock::now() + std::chrono::seconds(3);
    std::unique_lock<std::mutex> lock(heard.mutex);
    // Each wait gives up the lock, so onMessage can move last forward. If the final message came
    // at 100 ms, the loop ends at the first check from 400 ms on; steady traffic is cut off at the
    // 3 s deadline.
    while (WallClock::now() < deadline && WallClock::now() - heard.last < std::chrono::milliseconds(300))
        heard.changed.wait_for(lock, std::chrono::milliseconds(50));
}

// Follows the fleet until `end`: redrawn in place on a terminal, else changed rows as lines.
void follow(std::ostream& out, const fleet::FleetModel& model, Heard& heard, const QString& broker,
            WallClock::time_point end) {
    const bool terminal = ProgressLine::isTerminal(out);
    std::map<QString, QString> shown;
    // Starts from the rows the caller has just printed, so line mode does not repeat them until
    // one of their first eight cells changes.
    for (const fleet::StationRow& row : model.rows())
        shown[row.station] = fleet::FleetModel::cells(row, QDateTime::currentDateTime()).mid(0, 8).join('|');
    while (WallClock::now() < end) {
        {
            // The inner scope frees the lock before printing, so slow output does not hold up
            // onMessage. A message ends the wait early, and an early wake without one is harmless.
            // After a quiet second the loop still runs, to refresh the clock and test end.
            std::unique_lock<std::mutex> lock(heard.mutex);
            heard.changed.wait_for(lock, std::chrono::seconds(1));
        }
        const QDateTime now = QDateTime::currentDateTime();
        if (terminal) {
            // Moves the cursor to the top left, then clears the screen.
            write(out, QStringLiteral("\x1b[H\x1b[2J"));
            writeLine(out,
                      QStringLiteral("Lab: %1, %2").arg(broker, now.toString(QStringLiteral("hh:mm:ss"))));
            printTable(out, model);
            continue;
        }
        for (const fleet::StationRow& row : model.rows()) {
            const QStringList cells = fleet::FleetModel::cells(row, now);
            const QString key = cells.mid(0, 8).join('|');  // the last heard changes with every message
            // A station heard for the first time gets an empty entry here, which differs from its
            // key, so its row is printed.
            if (shown[row.station] == key) continue;
            shown[row.station] = key;
            writeLine(out, timePrefix() + cells.join(QStringLiteral("  ")));
        }
    }
}

}  // namespace

int fleetCommand(const QStringList& args, std::ostream& out, std::ostream& err) {
    Arguments parsed;
    if (auto error = parseArguments(args, {QStringLiteral("broker"), QStringLiteral("seconds")},
                                    {QStringLiteral("json"), QStringLiteral("once"), QStringLiteral("help")},
                                    parsed)) {
        writeLine(err, *error);
        return ExitUsage;
    }
    if (parsed.has(QStringLiteral("help"))) {
        write(out, QString::fromUtf8(FLEET_HELP));
        return ExitOk;
    }
    bool secondsOk = true;
    // The default of 1e9 seconds is over 31 years, in effect until Ctrl+C. Text such as ten clears
    // secondsOk.
    const double seconds =
        parsed.values.value(QStringLiteral("seconds"), QStringLiteral("1e9")).toDouble(&secondsOk);
    fleet::LabSettings lab;
    const auto error = fleet::settingsFromCommandLine(parsed.values.value(QStringLiteral("broker")), lab);
    // The message follows the same order: a settings error first, then a missing broker, then the
    // general hint. Zero seconds is accepted.
    if (error || !lab.enabled || !secondsOk || seconds < 0 || !parsed.positionals.isEmpty()) {
        writeLine(err, error          ? *error
                       : !lab.enabled ? QStringLiteral("fleet needs --broker URL or SUNVEXA_BROKER")
                                      : QStringLiteral("see 'sunvexa-cli fleet --help'"));
        return ExitUsage;
    }
    fleet::FleetModel model;
    Heard heard;
    const auto onMessage = [&](const QString& topic, const QByteArray& payload) {
        // The model is updated before the notification, so a woken follow reads rows that include
        // this message.
        model.take(topic, payload);
        {
            std::lock_guard<std::mutex> lock(heard.mutex);
            heard.last = WallClock::now();
            ++heard.count;
        }
        heard.changed.notify_all();
    };
    const auto notice = [&](const QString& text, bool problem) {
        std::lock_guard<std::mutex> lock(heard.mutex);
        if (problem) heard.problem = text;
    };
    // The plus sign is MQTT's wildcard for one topic level, so the four filters cover stations not
    // known beforehand.
    const QString tree = QStringLiteral("sunvexa/v1/+/");
    // Declared after model and heard, which its callbacks use by reference, so it is destroyed
    // before them.
    fleet::MqttSubscriber subscriber(lab,
                                     {tree + QStringLiteral("status"), tree + QStringLiteral("figures"),
                                      tree + QStringLiteral("alarms"), tree + QStringLiteral("run")},
                                     onMessage, notice);
    // Set before start, so the ten seconds include the time spent connecting.
    const auto ready = WallClock::now() + std::chrono::seconds(10);
    const bool started = subscriber.start(true);
    while (started && !subscriber.subscribed() && WallClock::now() < ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // until the broker acknowledges
    // Tests subscribed again, because the loop also ends on timeout. A reported problem is
    // preferred to the general message.
    if (!started || !subscriber.subscribed()) {
        std::lock_guard<std::mutex> lock(heard.mutex);
        writeLine(err, heard.problem.isEmpty()
                           ? QStringLiteral("No answer from the broker %1 within 10 s.").arg(lab.describe())
                           : heard.problem);
        return ExitFailed;
    }
    settle(heard);
    // Tested before once, so --json wins when both are given.
    if (parsed.has(QStringLiteral("json"))) {
        QJsonArray rows;
        for (const fleet::StationRow& row : model.rows()) rows.append(row.toJson());
        write(out, QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Indented)));
        return ExitOk;
    }
    printTable(out, model);
    if (parsed.has(QStringLiteral("once"))) return ExitOk;
    // The time runs from here, after connecting and the first table: 2.5 becomes 2500 ms, and 0
    // returns without a pass.
    follow(out, model, heard, lab.describe(),
           WallClock::now() + std::chrono::milliseconds(qint64(seconds * 1000)));
    return ExitOk;
}

}  // namespace sunvexa::cli
