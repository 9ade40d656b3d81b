#include "metrics/engine/deadline_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace metrics::engine {

namespace {

boost::system::error_code SystemError(int err) {
  return boost::system::error_code(err, boost::system::system_category());
}

// The milliseconds poll() may wait for `left`, rounded up so that a wait never ends early.
int PollMilliseconds(SteadyClock::duration left) {
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

DeadlineSocket::executor_type DeadlineSocket::get_executor() {
  static boost::asio::io_context unused_by_synchronous_io;
  return unused_by_synchronous_io.get_executor();
}

bool DeadlineSocket::Injected(IoFaults::Op op, boost::system::error_code& ec) const {
  if (!faults_) return false;
  int err = faults_->Inject(op);
  if (err != 0) ec = SystemError(err);
  return err != 0;
}

bool DeadlineSocket::Wait(short events, boost::system::error_code& ec) {
  if (no_wait_) {
    ec = boost::asio::error::would_block;
    return false;
  }
  for (;;) {
    SteadyClock::time_point now = SteadyClock::now();
    if (now >= deadline_) {
      timed_out_ = true;
      ec = boost::asio::error::timed_out;
      return false;
    }
    pollfd ready{fd_.get(), events, 0};
    int n = ::poll(&ready, 1, PollMilliseconds(deadline_ - now));
    // Readiness includes errors and hang-ups: the call that follows reports them.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) {
      ec = SystemError(errno);
      return false;
    }
  }
}

boost::system::error_code DeadlineSocket::Connect(const void* address, unsigned length) {
  boost::system::error_code ec;
  if (Injected(IoFaults::Op::kConnect, ec)) return ec;
  constexpr auto kFullBacklogRetry = std::chrono::milliseconds(5);
  for (;;) {
    if (::connect(fd_.get(), static_cast<const sockaddr*>(address), length) == 0) return {};
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN) {
      // A Unix socket whose listener's backlog is full: try again shortly, up to the deadline.
      if (SteadyClock::now() + kFullBacklogRetry >= deadline_) break;
      ::poll(nullptr, 0, static_cast<int>(kFullBacklogRetry.count()));
      continue;
    }
    if (err != EINPROGRESS) return SystemError(err);
    if (!Wait(POLLOUT, ec)) return ec;
    int result = 0;
    socklen_t size = sizeof result;
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &result, &size) != 0) result = errno;
    return result == 0 ? boost::system::error_code() : SystemError(result);
  }
  timed_out_ = true;
  return boost::asio::error::timed_out;
}

std::size_t DeadlineSocket::ReadSome(void* data, std::size_t size, boost::system::error_code& ec) {
  ec = {};
  if (size == 0) return 0;
  if (Injected(IoFaults::Op::kRead, ec)) return 0;
  if (answer_pending_) {
    answer_pending_ = false;
    if (!Wait(POLLIN, ec)) return 0;
  }
  for (;;) {
    ssize_t n = ::recv(fd_.get(), data, size, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = SystemError(errno);
      return 0;
    }
    if (!Wait(POLLIN, ec)) return 0;
  }
}

std::size_t DeadlineSocket::WriteSome(const void* data, std::size_t size,
                                      boost::system::error_code& ec) {
  ec = {};
  if (size == 0) return 0;
  if (Injected(IoFaults::Op::kWrite, ec)) return 0;
  for (;;) {
    ssize_t n = ::send(fd_.get(), data, size, MSG_NOSIGNAL);
    if (n >= 0) {
      answer_pending_ = true;
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = SystemError(errno);
      return 0;
    }
    if (!Wait(POLLOUT, ec)) return 0;
  }
}

}  // namespace metrics::engine
