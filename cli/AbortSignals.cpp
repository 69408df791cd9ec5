// Ctrl+C, termination requests, a closed terminal and quit requests turned into an
// orderly stop of the run: none of them may end the program with the output on. A handler only
// records the request (an atomic store, safe inside a signal handler or a console control
// routine); the run loop sees it and stops the engine from ordinary code. A second request
// asks to quit at once: the run loop switches the output off (one attempt of at most 1 s)
// and saves what was measured, then ends the program; the handlers then step aside, so a
// third request ends the program there and then.
#include <atomic>
#include <csignal>

#include "cli/Cli.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <signal.h>
#endif

namespace sunvexa::cli {

namespace {

std::atomic<int> g_abortSignal{0};
std::atomic<bool> g_quit{false};
static_assert(std::atomic<int>::is_always_lock_free, "the abort flag must be lock-free");
static_assert(std::atomic<bool>::is_always_lock_free, "the quit flag must be lock-free");

#ifdef _WIN32

std::atomic<bool> g_handled{false};

// Console control events arrive on a thread of their own. Ctrl+C and Ctrl+Break ask for
// a stop, then to quit at once; FALSE hands any later event (and closing the console,
// which cannot be held off) to the default handler, which ends the process.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (g_handled.exchange(true)) {
        if (g_quit.exchange(true)) return FALSE;
        return TRUE;
    }
    requestAbort(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    return TRUE;
}

#else

// The signals that stop a run: Ctrl+C, a termination request, the terminal or remote
// session closing, Ctrl+\ .
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The first signal asks for an orderly stop, the second to quit at once; the handlers then
// step aside (sigaction is async-signal-safe), so a third ends the program there and then.
extern "C" void onAbortSignal(int signal) {
    if (g_abortSignal.load() == 0) {
        requestAbort(signal);
        return;
    }
    g_quit.store(true);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int stopSignal : kStopSignals) sigaction(stopSignal, &fallback, nullptr);
}

#endif

}  // namespace

void requestAbort(int signal) noexcept { g_abortSignal.store(signal == 0 ? SIGINT : signal); }
int abortRequested() noexcept { return g_abortSignal.load(); }
bool quitRequested() noexcept { return g_quit.load(); }
void clearAbort() noexcept {
    g_abortSignal.store(0);
    g_quit.store(false);
}

void installAbortHandlers() {
#ifdef _WIN32
    g_handled.store(false);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = onAbortSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int stopSignal : kStopSignals) sigaction(stopSignal, &action, nullptr);
#endif
}

}  // namespace sunvexa::cli
