/*
 * Keeps the first SIGINT or SIGTERM in one atomic, which the handler sets and stopSignal and
 * stopping read. The constructor clears it and installs the handler; the destructor puts back the
 * saved handlers.
 */
#include "stop_signals.h"

#include <atomic>

namespace tarvo::cli {

namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void onStopSignal(int signal) {
    caught.store(signal);
}

} // namespace

StopSignals::StopSignals() {
    caught.store(0);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
    // Installing first is what returns the old action; a signal that was ignored is then given its
    // ignored action again.
    if (oldInt_.sa_handler == SIG_IGN)
        sigaction(SIGINT, &oldInt_, nullptr);
    if (oldTerm_.sa_handler == SIG_IGN)
        sigaction(SIGTERM, &oldTerm_, nullptr);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
}

int stopSignal() {
    return caught.load();
}

bool stopping() {
    return caught.load(std::memory_order_relaxed) != 0;
}

} // namespace tarvo::cli
