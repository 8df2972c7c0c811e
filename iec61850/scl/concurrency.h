// Work spread over a few threads: requests in flight on one connection, IEDs checked at once.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace relvaro::scl {

// Runs task(0 .. count-1) on up to `workers` threads (the caller's among them) and returns when
// all are done. Once a task returns false no further task is started.
inline void runConcurrently(std::size_t count, std::size_t workers, const std::function<bool(std::size_t)>& task) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    const auto work = [&] {
        for (std::size_t i = next++; i < count && !stopped; i = next++)
            if (!task(i)) stopped = true;
    };
    std::vector<std::thread> threads;
    const std::size_t helpers = count == 0 ? 0 : std::min(count, std::max<std::size_t>(workers, 1)) - 1;
    for (std::size_t i = 0; i < helpers; ++i) threads.emplace_back(work);
    work();
    for (auto& thread : threads) thread.join();
}

}  // namespace relvaro::scl
