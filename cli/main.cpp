// sunvexa-cli: the command-line face of the application (no display needed).
#include <QCoreApplication>
#include <QDir>
#include <iostream>

#include "base/Defaults.h"
#include "base/LoggingFunctions.h"
#include "cli/Cli.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(sunvexa::Defaults::ORGANISATION_NAME);
    QCoreApplication::setApplicationName(sunvexa::Defaults::APPLICATION_NAME);
    QCoreApplication::setApplicationVersion(sunvexa::Defaults::PROGRAM_VERSION);

    // A log file of its own beside the application's, so a run from a script never
    // truncates the log of an application open at the same time.
    // Several may run at once: records are appended whole, and the file rotates by size.
    sunvexa::configureSharedLogFile(QDir::tempPath() + QStringLiteral("/Tavrin Sunvexa CLI.log"),
                                    8 * 1024 * 1024);
    // Only a measurement turns Ctrl+C into an orderly stop; the other commands end at once.
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (!args.isEmpty() &&
        (args.first() == QLatin1String("run") ||
         (args.first() == QLatin1String("recover") && args.contains(QStringLiteral("--resume")))))
        sunvexa::cli::installAbortHandlers();

    const int status =
        sunvexa::cli::runCli(args, kestrune::InstrumentContext(), std::cout, std::cerr, std::cin);
    sunvexa::closeLogFile();
    return status;
}
