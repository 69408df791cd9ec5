// Start-up time of the application: from launching the process to the main window
// shown with the event loop running (instrument search off). Each repetition starts a
// fresh process offscreen with its own temporary and settings folders.
//
//   build/dev/bench/ui_startup_bench --benchmark_repetitions=5
//
// The application is looked up beside this program (../src/sunvexa) unless SUNVEXA_APP
// names it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string applicationPath() {
    if (const char* app = std::getenv("SUNVEXA_APP")) return app;
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string("./x");
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/../src/sunvexa";
}

void BM_StartToMainWindowShown(benchmark::State& state) {
    char scratch[] = "/tmp/sunvexa-startup-XXXXXX";
    if (!mkdtemp(scratch)) {
        state.SkipWithError("cannot create a temporary folder");
        return;
    }
    const std::string tmp = scratch;
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp + "/data").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("SUNVEXA_BROADCAST_ADDRESS", "127.255.255.255", 1);
    const std::string command =
        "timeout 30 '" + applicationPath() + "' --no-discovery --report-shown --quit-after-ms 0 2>/dev/null";

    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) {
            state.SkipWithError("cannot start the application");
            break;
        }
        char line[256];
        bool shown = false;
        while (std::fgets(line, sizeof(line), pipe)) {
            if (std::strstr(line, "main window shown")) {
                shown = true;
                break;
            }
        }
        const auto end = std::chrono::steady_clock::now();
        while (std::fgets(line, sizeof(line), pipe)) {
        }
        pclose(pipe);
        if (!shown) {
            state.SkipWithError("the application did not report its window");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    std::system(("rm -rf '" + tmp + "'").c_str());
}

BENCHMARK(BM_StartToMainWindowShown)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
