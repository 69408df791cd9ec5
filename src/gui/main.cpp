// Program entry: log file, identity, style sheet, splash screen, main window, event loop.
//
// Options for tests and benchmarks (each also an environment variable):
//   --quit-after-ms N   (SUNVEXA_QUIT_AFTER_MS)   close every window N ms after the
//                       event loop starts, then end
//   --no-discovery      (SUNVEXA_NO_DISCOVERY=1)  skip the instrument search at start
//   --report-shown                                print "main window shown" on standard
//                       output once the event loop runs with the window shown
//   --address ADDR      (SUNVEXA_ADDRESS)         the instrument search finds this one
//                       instrument (board 1) and probes nothing else
//   --start-run TAB     (SUNVEXA_START_RUN)       press Start on the tab (characterisation,
//                       lifetime, max-power-point, stabilised) with its "Last Used" settings
//                       once an instrument is found
#include <QSplashScreen>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/Defaults.h"
#include "base/LoggingFunctions.h"
#include "gui/Application.h"
#include "gui/GuiLogging.h"
#include "gui/MainWindow.h"
#include "gui/Startup.h"
#include "ui/TavrinDialogs.h"
#include "views/MainView.h"
#include "views/MeasurementView.h"
#include "views/SettingsView.h"

namespace {

struct Options {
    int quitAfterMs = -1;
    bool discovery = true;
    bool reportShown = false;
    QString address;
    QString startRun;
};

Options readOptions(int argc, char** argv) {
    Options options;
    bool ok = false;
    const int fromEnv = qEnvironmentVariableIntValue("SUNVEXA_QUIT_AFTER_MS", &ok);
    if (ok) options.quitAfterMs = fromEnv;
    if (qEnvironmentVariableIntValue("SUNVEXA_NO_DISCOVERY") == 1) options.discovery = false;
    options.address = qEnvironmentVariable("SUNVEXA_ADDRESS");
    options.startRun = qEnvironmentVariable("SUNVEXA_START_RUN");
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quit-after-ms") == 0 && i + 1 < argc) {
            options.quitAfterMs = QByteArray(argv[++i]).toInt(&ok);
            if (!ok) options.quitAfterMs = -1;
        } else if (std::strcmp(argv[i], "--no-discovery") == 0) {
            options.discovery = false;
        } else if (std::strcmp(argv[i], "--report-shown") == 0) {
            options.reportShown = true;
        } else if (std::strcmp(argv[i], "--address") == 0 && i + 1 < argc) {
            options.address = QString::fromLocal8Bit(argv[++i]);
        } else if (std::strcmp(argv[i], "--start-run") == 0 && i + 1 < argc) {
            options.startRun = QString::fromLocal8Bit(argv[++i]);
        }
    }
    return options;
}

// The view of the tab named as the command line names its modes; null for another name.
sunvexa::MeasurementView* tabView(sunvexa::MainWindow& window, const QString& tab) {
    sunvexa::MainView* view = window.mainView();
    if (tab == QLatin1String("characterisation")) return view->jv_view;
    if (tab == QLatin1String("lifetime")) return view->lifetime_view;
    if (tab == QLatin1String("max-power-point")) return view->mppt_view;
    if (tab == QLatin1String("stabilised")) return view->stabilised_view;
    return nullptr;
}

// Presses the tab's Start once its address box holds an instrument (the search at start
// has answered), the way a user would.
void startWhenFound(sunvexa::MainWindow& window, const QString& tab) {
    sunvexa::MeasurementView* view = tabView(window, tab);
    if (!view) {
        qCWarning(lcGui).noquote() << QStringLiteral("No tab %1 to start").arg(tab);
        return;
    }
    auto* poll = new QTimer(&window);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, &window, [view, poll] {
        auto* address = view->findChild<AddressPanel*>();
        auto* controls = view->findChild<Controls*>();
        if (!address || !controls || address->address_box->count() == 0 || !controls->start_btn->isEnabled())
            return;
        poll->stop();
        poll->deleteLater();
        controls->start_btn->click();
    });
    poll->start();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace sunvexa;

    // The log exists before anything else; without it the program does not start.
    QString logError;
    if (!configureLogFile(logFilePath(), &logError)) {
        std::fprintf(stderr, "Cannot open the log file %s: %s\n", qPrintable(logFilePath()),
                     qPrintable(logError));
        return 1;
    }
    installExceptHook();

    std::unique_ptr<SunvexaApplication> app;
    std::unique_ptr<MainWindow> window;
    try {
        app = std::make_unique<SunvexaApplication>(argc, argv);
        QCoreApplication::setOrganizationName(Defaults::ORGANISATION_NAME);
        QCoreApplication::setOrganizationDomain(Defaults::organisationDomain());
        QCoreApplication::setApplicationName(Defaults::APPLICATION_NAME);
        QCoreApplication::setApplicationVersion(Defaults::PROGRAM_VERSION);
        const Options options = readOptions(argc, argv);

        if (!applyStyleSheet()) qCWarning(lcGui, "The style sheet resource is missing");

        qCInfo(lcGui, "Show splash screen");
        auto [splash, progress] = splashScreen();
        std::unique_ptr<QSplashScreen> splashOwner(splash);

        qCInfo(lcGui, "Importing packages");
        runLoadingSteps(progress);

        qCInfo(lcGui, "Starting main window");
        MainWindow::Hooks hooks = MainWindow::defaultHooks();
        hooks.discoverAtStart = options.discovery;
        if (!options.address.isEmpty())
            hooks.findSMUs = [address = options.address] { return DeviceMap{{1, address}}; };
        window = std::make_unique<MainWindow>(std::move(hooks));
        splash->finish(window.get());
        splashOwner.release()->deleteLater();

        if (options.reportShown) {
            QTimer::singleShot(0, app.get(), [] {
                std::fputs("main window shown\n", stdout);
                std::fflush(stdout);
            });
        }
        if (!options.startRun.isEmpty()) startWhenFound(*window, options.startRun);
        if (options.quitAfterMs >= 0) {
            QTimer::singleShot(options.quitAfterMs, app.get(), &QApplication::closeAllWindows);
            // If a question keeps a window open, end anyway a little later.
            QTimer::singleShot(options.quitAfterMs + 3000, app.get(), &QCoreApplication::quit);
        }
    } catch (...) {
        exceptHook(std::current_exception());
        return 1;
    }

    const int code = app->exec();
    window.reset();
    return code;
}
