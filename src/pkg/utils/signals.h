#pragma once

#include <functional>
#include <string_view>

namespace utils {

// SIGINT and SIGTERM take their default effect, ending the process, until HandleSignals arms
// the watcher, whatever the parent left: a shell starts a background job with SIGINT ignored,
// which lost a signal sent during set-up, and a signal blocked by the parent stays blocked
// across exec. Call first in main, before any thread starts.
void RestoreDefaultSignals();

// The signal watcher: from this call on SIGINT and SIGTERM no longer end the process by
// themselves. Blocks until the first of them arrives, calls `on_signal` once with its name
// ("interrupt", "terminated") and returns. Later SIGINT or SIGTERM are ignored.
void HandleSignals(const std::function<void(std::string_view signal_name)>& on_signal);

}  // namespace utils
