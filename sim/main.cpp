// sunvexa-sim: the simulated instrument as a program, for demos and for trying every
// measurement mode without hardware.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <QTimer>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>

#include "base/Clock.h"
#include "sim/SimServer.h"

namespace {

// The handler only raises this flag, because quitting the event loop is not async-signal-safe; the
// timer in serve() polls it. A handler may write a volatile sig_atomic_t while the main code reads
// it.
volatile std::sig_atomic_t g_stop = 0;
void onSignal(int) { g_stop = 1; }

// The program's options.
void addOptions(QCommandLineParser& p) {
    p.setApplicationDescription(QStringLiteral(
        "Simulated two-channel source-measure unit with a riser board and twelve solar-cell pixels.\n"
        "Listens for TCP commands, answers the UDP discovery search and, with --pty, serves a serial\n"
        "pseudo-terminal. Several instances can run side by side on 127.0.0.2, 127.0.0.3, ..."));
    p.addHelpOption();
    auto opt = [&p](const char* name, const char* help, const char* value = nullptr,
                    const char* def = nullptr) {
        // Without a value name the option is a plain switch, read with isSet(). The help goes
        // through fromUtf8 because some of it holds "cm²".
        QCommandLineOption o(QString::fromLatin1(name), QString::fromUtf8(help));
        if (value) o.setValueName(QString::fromLatin1(value));
        if (def) o.setDefaultValue(QString::fromLatin1(def));
        p.addOption(o);
    };
    const QString envBroadcast = qEnvironmentVariable("SUNVEXA_BROADCAST_ADDRESS");
    // An unset and an empty variable both fall back to the built-in address, and --broadcast
    // overrides either. The bytes live in a named variable because opt() receives a bare pointer
    // to them.
    const QByteArray broadcastDefault =
        (envBroadcast.isEmpty() ? QStringLiteral("127.255.255.255") : envBroadcast).toLatin1();
    opt("address", "Own address for TCP and UDP.", "ip", "127.0.0.1");
    opt("port", "TCP port (0: any free port).", "port", "8888");
    opt("no-tcp", "Do not listen for TCP connections.");
    opt("broadcast",
        "Broadcast address the discovery responder binds "
        "(default SUNVEXA_BROADCAST_ADDRESS, else 127.255.255.255).",
        "ip", broadcastDefault.constData());
    opt("udp-port", "Discovery port.", "port", "8889");
    opt("no-udp", "Do not answer the discovery search.");
    opt("pty", "Serve a serial pseudo-terminal and publish it as this symlink.", "path");
    opt("riser-id", "Riser board id answered to \"smartio get rbid\".", "id", "65");
    opt("board-number", "Board number in the serial number.", "n", "1");
    opt("week", "Week in the serial number.", "n", "10");
    opt("year", "Year (board type) in the serial number.", "n", "24");
    opt("seed", "Seed of the noise, pixel spread and faults.", "n", "1");
    opt("no-holder", "No device holder: pin 15 reads 0.");
    opt("dead-pixel", "Pixel (1-12) that is open.", "n", "0");
    opt("shorted-pixel", "Pixel (1-12) that is shorted (drives the range into compliance).", "n", "0");
    opt("hysteresis", "Slow ionic hysteresis in the cells.");
    // The option takes a value, so a bare --ageing parses only because main() passes the arguments
    // through expandAgeingOption() first.
    opt("ageing",
        "Ageing: fractional photocurrent loss per ageing hour (series resistance grows too); "
        "alone, 0.02.",
        "rate", "0");
    // The default differs from SimConfig's 1: ten lit minutes count as ten ageing hours instead of
    // a sixth of one.
    opt("ageing-speed", "Ageing hours per illuminated hour (60: one minute ages the cells an hour).",
        "factor", "60");
    opt("shutter", "A shutter is installed: cells are lit only while it is open.");
    opt("light", "Illumination in suns.", "suns", "1");
    opt("ramp",
        "Irradiance ramps instead of a constant light: a repeated trapezoid of low dwell, rise, high "
        "dwell and fall between two levels, counted from the start (e.g. 0.3,1,10,5,10,5).",
        "low,high,low_dwell,rise,high_dwell,fall");
    opt("slow-cell",
        "Slow cell: after a voltage step the current settles towards its new value with this time "
        "constant (0: at once).",
        "s", "0");
    opt("pixel-area", "Area of each pixel in cm² (the program's default pixel area).", "cm2", "1");
    opt("small-pixels",
        "Small perovskite pixels (0.0256 cm², Voc about 1.1 V) instead of the 1 cm² pixels with Voc "
        "about 0.95 V that suit the program's default settings; --pixel-area still sets the area.");
    opt("temperature", "Cell and sensor temperature in degrees Celsius.", "c", "25");
    opt("lux", "Light sensor reading at one sun.", "lux", "50000");
    opt("noise", "Noise scale (0: exact model values).", "scale", "1");
    opt("stop-after", "Stop answering after this many commands.", "n", "-1");
    opt("close-after", "Close each TCP connection after this many commands.", "n", "-1");
    opt("drop-at", "Close the connection that carries this command (counted over all), unanswered.", "n",
        "-1");
    opt("malformed", "Answer with malformed replies.");
    opt("reply-delay", "Delay before each reply, seconds.", "s", "0");
    opt("max-seconds", "End after this many seconds (0: run until interrupted).", "s", "0");
    opt("log", "Append every received command to this file (time, connection, command).", "file");
}

// Reads the value given or the default; text that is not a number comes back as 0.
double number(const QCommandLineParser& p, const char* name) {
    return p.value(QString::fromLatin1(name)).toDouble();
}
int integer(const QCommandLineParser& p, const char* name) {
    return p.value(QString::fromLatin1(name)).toInt();
}

// The simulated instrument the options describe; none (after a message) when they cannot.
std::optional<sim::SimConfig> configOf(const QCommandLineParser& p) {
    sim::SimConfig cfg;
    cfg.seed = p.value(QStringLiteral("seed")).toULongLong();
    cfg.riser_id = integer(p, "riser-id");
    cfg.board_number = integer(p, "board-number");
    cfg.week = integer(p, "week");
    cfg.year = integer(p, "year");
    cfg.device_holder = !p.isSet(QStringLiteral("no-holder"));
    cfg.dead_pixel = integer(p, "dead-pixel");
    cfg.shorted_pixel = integer(p, "shorted-pixel");
    cfg.hysteresis = p.isSet(QStringLiteral("hysteresis"));
    cfg.ageing_per_hour = number(p, "ageing");
    cfg.ageing_speed = number(p, "ageing-speed");
    cfg.shutter_installed = p.isSet(QStringLiteral("shutter"));
    cfg.light_level = number(p, "light");
    // --ramp has no default, so its text is parsed only when given. Success also sets the
    // profile's trapezoid flag, which switches at() away from the constant --light level.
    if (p.isSet(QStringLiteral("ramp")) &&
        !sim::parseTrapezoid(p.value(QStringLiteral("ramp")), cfg.irradiance)) {
        std::fprintf(stderr,
                     "sunvexa-sim: --ramp wants six numbers, none negative: low,high (suns) and "
                     "low_dwell,rise,high_dwell,fall (s)\n");
        return std::nullopt;
    }
    cfg.slow_cell_tau = number(p, "slow-cell");
    if (!(cfg.slow_cell_tau >= 0.0) || !std::isfinite(cfg.slow_cell_tau)) {
        std::fprintf(stderr,
                     "sunvexa-sim: the slow cell's time constant must be a number of seconds, 0 or more\n");
        return std::nullopt;
    }
    // The design must be chosen before the area, since assigning it replaces the whole pixels
    // member, area included.
    if (!p.isSet(QStringLiteral("small-pixels"))) cfg.pixels = sim::demoPixelDesign();
    // isSet() is false for a defaulted value, so --small-pixels alone keeps the design's own area.
    // Without it the area is 1 cm² unless given, and --small-pixels with --pixel-area 0.1 gives
    // 0.1.
    if (p.isSet(QStringLiteral("pixel-area")) || !p.isSet(QStringLiteral("small-pixels")))
        cfg.pixels.area = number(p, "pixel-area");
    if (!(cfg.pixels.area > 0.0) || !std::isfinite(cfg.pixels.area)) {
        std::fprintf(stderr, "sunvexa-sim: the pixel area must be a positive number of cm²\n");
        return std::nullopt;
    }
    cfg.temperature_c = number(p, "temperature");
    cfg.lux = number(p, "lux");
    cfg.noise_scale = number(p, "noise");
    cfg.stop_answering_after = integer(p, "stop-after");
    cfg.close_after = integer(p, "close-after");
    cfg.drop_at_command = integer(p, "drop-at");
    cfg.malformed_replies = p.isSet(QStringLiteral("malformed"));
    cfg.reply_delay = number(p, "reply-delay");
    return cfg;
}

// Every received command appended to the file (time, connection, command), one a line;
// false when the file cannot be opened.
bool logCommands(sim::Instrument& instrument, const QString& path) {
    // The sink shares ownership, so the file stays open after this function returns and closes
    // when the last holder goes. A std::function also needs a copyable capture, which a QFile is
    // not.
    auto logFile = std::make_shared<QFile>(path);
    if (!logFile->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "sunvexa-sim: cannot open the log file %s\n", qPrintable(logFile->fileName()));
        return false;
    }
    // Runs under the instrument's lock, so commands from several connections cannot interleave
    // their lines, but time spent here holds up the instrument.
    instrument.setLogSink([logFile](const sim::Instrument::LogEntry& e) {
        QByteArray line = QByteArray::number(e.time, 'f', 6) + '\t' + QByteArray::number(e.connection) + '\t';
        // Control characters are escaped so one command stays one line.
        for (const char c : e.command.toUtf8()) {
            // The cast matters where char is signed: the bytes of a UTF-8 "²" would be negative
            // and count as control characters. Escaping the backslash too keeps the text
            // unambiguous: a newline becomes \x0a, a backslash \x5c.
            if (uchar(c) < 0x20 || c == '\\')
                line += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
            else
                line += c;
        }
        logFile->write(line + '\n');
        // Flushed per command so the file can be followed live and keeps its lines if the process
        // is killed.
        logFile->flush();
    });
    return true;
}

// Serves the instrument as the options say until a signal or --max-seconds; the exit status.
int serve(QCoreApplication& app, const QCommandLineParser& p,
          const std::shared_ptr<sim::Instrument>& instrument) {
    sim::ServerOptions so;
    so.address = p.value(QStringLiteral("address"));
    // -1 switches a face off, so --no-tcp wins over any --port; 0 lets the system choose a free
    // port.
    so.tcpPort = p.isSet(QStringLiteral("no-tcp")) ? -1 : integer(p, "port");
    so.broadcastAddress = p.value(QStringLiteral("broadcast"));
    so.udpPort = p.isSet(QStringLiteral("no-udp")) ? -1 : integer(p, "udp-port");
    so.ptyLink = p.value(QStringLiteral("pty"));
    sim::SimServer server(instrument, so);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "sunvexa-sim: %s\n", qPrintable(error));
        return 1;
    }
    for (const QString& line : server.describe()) std::printf("%s\n", qPrintable(line));
    // stdout is fully buffered when piped; without the flush a script waiting for the listening
    // addresses would see nothing while the event loop runs.
    std::fflush(stdout);

    // Installed only once the faces are up; until here a signal has its default action.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [] {
        if (g_stop) QCoreApplication::quit();
    });
    watch.start(50);
    const double maxSeconds = number(p, "max-seconds");
    // The timer takes whole milliseconds: 2.5 s becomes 2500. At the default 0 none is set and the
    // run waits for a signal.
    if (maxSeconds > 0) QTimer::singleShot(int(maxSeconds * 1000), &app, &QCoreApplication::quit);

    const int rc = app.exec();
    server.stop();
    std::printf("sunvexa-sim: stopped after %d connections\n", instrument->connectionCount());
    return rc;
}

}  // namespace

// The application object comes first, as arguments() and the event loop need it. process() ends
// the program itself for --help or an unknown option; refused values or an unopened log file give
// status 2, and a failed server start gives 1.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sunvexa-sim"));
    QCommandLineParser p;
    addOptions(p);
    p.process(sim::expandAgeingOption(app.arguments()));
    const std::optional<sim::SimConfig> cfg = configOf(p);
    if (!cfg) return 2;
    auto instrument = std::make_shared<sim::Instrument>(*cfg);
    // The sink is set before serve() opens a face, so the log misses no early command.
    if (p.isSet(QStringLiteral("log")) && !logCommands(*instrument, p.value(QStringLiteral("log")))) return 2;
    return serve(app, p, instrument);
}
