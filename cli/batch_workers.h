// The worker pool of convert's batch.
#pragma once

#include "stop_signals.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvo::cli {

// Runs work(i) for every i below `count` on up to `threads` threads, the
// calling one among them, until all are done or stopping() says to stop:
// a stop lets the items under way finish and starts no other.
// Not QtConcurrent over a QThreadPool: when the system refuses a thread
// (ulimit -u, ulimit -v), QThread only prints a warning and the pool waits
// for it forever. std::thread throws instead, and the batch goes on with the
// threads it has: at worst the calling thread alone.
template <class Work> void runOnWorkers(std::size_t count, int threads, Work work) {
    std::atomic<std::size_t> next{0};
    auto loop = [&] {
        for (;;) {
            if (stopping())
                return;
            const std::size_t i = next.fetch_add(1);
            if (i >= count)
                return;
            work(i);
        }
    };
    std::vector<std::thread> workers;
    const auto wanted = static_cast<std::size_t>(std::max(1, threads) - 1);
    try {
        workers.reserve(wanted);
        for (std::size_t t = 0; t < wanted && t + 1 < count; ++t)
            workers.emplace_back(loop);
    } catch (const std::system_error&) {
        // The threads already started go on; the calling thread joins them.
    } catch (const std::bad_alloc&) {
    }
    loop();
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace tarvo::cli
