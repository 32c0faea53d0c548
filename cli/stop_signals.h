// SIGINT and SIGTERM as a request to stop a batch between files, rather
// than an end in the middle of one.
#pragma once

#include <csignal>

namespace tarvo::cli {

// Catches SIGINT and SIGTERM for its lifetime. The first asks the batch to
// stop (stopping() turns true); the handler then reverts to the default, so
// a second one ends the program at once. A signal ignored on entry (a
// background job's SIGINT, nohup's) stays ignored. The old handlers come
// back on destruction. One at a time.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// The signal that asked the batch to stop (SIGINT, SIGTERM), or 0. Cleared
// when a StopSignals is made.
int stopSignal();

// stopSignal() != 0.
bool stopping();

} // namespace tarvo::cli
