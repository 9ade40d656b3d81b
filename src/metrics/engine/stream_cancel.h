// Ends a streamed request from another thread: the stream's connection registers its socket
// here, and Cancel shuts the socket down, which wakes the read that waits on it. A stream that
// starts after Cancel ends at once.
#pragma once

#include "pkg/utils/mutex.h"

namespace metrics::engine {

class StreamCancel {
 public:
  // Ends the stream in progress, and every later one. Safe from any thread.
  void Cancel();
  bool Cancelled() const;
  // The stream's socket `fd`, until Detach; false when Cancel came first.
  bool Attach(int fd);
  // Before the socket is closed: its number may then be another file's.
  void Detach();

 private:
  mutable utils::Mutex mu_;
  int fd_ GUARDED_BY(mu_) = -1;
  bool cancelled_ GUARDED_BY(mu_) = false;
};

}  // namespace metrics::engine
