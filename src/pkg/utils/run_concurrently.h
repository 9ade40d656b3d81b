// Runs one task on the calling thread and on up to n-1 threads started for it, and returns when
// every copy has returned. A thread that cannot be started (the process is at its thread limit,
// or out of memory) costs only its share of the work: the others, at least the calling thread,
// carry on.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

namespace utils {

// Starts a thread running `task`; throws like std::thread's constructor when it cannot.
using ThreadStarter = std::function<std::thread(std::function<void()> task)>;

// Runs `task` `n` times at once (at least once, on the calling thread); gives how many copies
// ran. `task` must take its work from shared state, so that fewer copies still finish it.
size_t RunConcurrently(size_t n, const std::function<void()>& task,
                       const ThreadStarter& start = {});

}  // namespace utils
