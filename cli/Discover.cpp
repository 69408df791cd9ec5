/*
 * Searches for source-measure units and prints one tab-separated line for each, with results on
 * `out` and error texts on `err`, so that the output can be piped. The arguments are checked
 * before the search starts. The search itself runs through finderContext(), which the run commands
 * also use when no address is given, so both look in the same places.
 */
#include "base/Errors.h"
#include "base/LoggingFunctions.h"
#include "cli/Commands.h"
#include "instrument/FindDevices.h"
#include "instrument/TavrinDeviceFinder.h"

namespace sunvexa::cli {

const char* const DISCOVER_HELP =
    "Usage: sunvexa-cli discover\n"
    "\n"
    "Searches for source-measure units as the application does (the maker's USB ids, a\n"
    "product-id probe of the serial ports, a UDP broadcast on the local network) and prints\n"
    "one line per instrument: board number, address and riser id, separated by tabs.\n"
    "A riser id of 0 means no riser board answered.\n"
    "\n"
    "Environment: SUNVEXA_BROADCAST_ADDRESS (default: the limited broadcast address) and\n"
    "SUNVEXA_SERIAL_PORTS (extra serial port paths to probe).\n"
    "Exit status: 0 when at least one instrument was found, 1 when none was.\n";

TavrinDeviceFinder::FinderContext finderContext(const CliEnvironment& env) {
    TavrinDeviceFinder::FinderContext ctx = TavrinDeviceFinder::defaultFinderContext();
    // Assigned without a check, unlike the ports below: an environment without its own port list
    // keeps the default one.
    ctx.instruments = env.instruments;
    if (env.ports) ctx.ports = env.ports;
    return ctx;
}

int discoverCommand(const QStringList& args, const CliEnvironment& env, std::ostream& out,
                    std::ostream& err) {
    Arguments parsed;
    if (auto error = parseArguments(args, {}, {QStringLiteral("help")}, parsed)) {
        writeLine(err, *error);
        return ExitUsage;
    }
    // Help is looked at before the positionals, so "discover --help extra" shows the help and ends
    // with ExitOk.
    if (parsed.has(QStringLiteral("help"))) {
        write(out, QString::fromUtf8(DISCOVER_HELP));
        return ExitOk;
    }
    if (!parsed.positionals.isEmpty()) {
        writeLine(err, QStringLiteral("discover takes no arguments"));
        return ExitUsage;
    }
    QMap<int, QString> devices;
    try {
        devices = TavrinDeviceFinder::findSMUs(finderContext(env));
    } catch (...) {
        const CapturedFailure failure = captureException(std::current_exception());
        logTraceback(lcCli(), failure);
        writeLine(err, QStringLiteral("Instrument search failed: %1").arg(failure.message));
        return ExitFailed;
    }
    if (devices.isEmpty()) {
        writeLine(err, QStringLiteral("No instrument found."));
        return ExitFailed;
    }
    // QMap iterates in ascending key order, so the lines come out sorted by board number, whatever
    // order the instruments answered in.
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        const int riser = FindDevices::getSmartRiserID(it.value(), env.instruments);
        writeLine(out, QStringLiteral("%1\t%2\t%3").arg(it.key()).arg(it.value()).arg(riser));
    }
    return ExitOk;
}

}  // namespace sunvexa::cli
