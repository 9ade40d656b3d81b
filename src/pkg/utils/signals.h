#pragma once

#include <functional>

namespace utils {

// The signal watcher: from this call on SIGINT and SIGTERM no longer end the process by
// themselves. Blocks until the first of them arrives, logs it, calls `callback` once and
// returns. Later SIGINT or SIGTERM are ignored.
void HandleSignals(const std::function<void()>& callback);

}  // namespace utils
