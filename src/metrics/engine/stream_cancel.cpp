#include "metrics/engine/stream_cancel.h"

#include <sys/socket.h>

namespace metrics::engine {

void StreamCancel::Cancel() {
  utils::MutexLock lock(mu_);
  cancelled_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool StreamCancel::Cancelled() const {
  utils::MutexLock lock(mu_);
  return cancelled_;
}

bool StreamCancel::Attach(int fd) {
  utils::MutexLock lock(mu_);
  if (cancelled_) return false;
  fd_ = fd;
  return true;
}

void StreamCancel::Detach() {
  utils::MutexLock lock(mu_);
  fd_ = -1;
}

}  // namespace metrics::engine
