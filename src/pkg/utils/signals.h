#pragma once

#include <functional>
#include <string_view>

namespace utils {

// The signal watcher: from this call on SIGINT and SIGTERM no longer end the process by
// themselves. Blocks until the first of them arrives, calls `on_signal` once with its name
// ("interrupt", "terminated") and returns. Later SIGINT or SIGTERM are ignored.
void HandleSignals(const std::function<void(std::string_view signal_name)>& on_signal);

}  // namespace utils
