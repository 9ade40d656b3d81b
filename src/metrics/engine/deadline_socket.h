// A connected stream socket in non-blocking mode whose every wait is bounded by one deadline.
// It offers the blocking read_some/write_some that Beast and asio::ssl expect, without an I/O
// thread or a timer: a read or write that cannot go on waits in poll() for the time left. A
// wait that reaches the deadline fails with `boost::asio::error::timed_out` and marks the
// socket as cut, so that it is never used again.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>

#include "metrics/engine/io_faults.h"

namespace metrics::engine {

using SteadyClock = std::chrono::steady_clock;

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  int get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

class DeadlineSocket {
 public:
  // What asio::ssl::stream asks of the layer below it. The executor serves only to construct
  // the stream's timers, which synchronous use never starts.
  using executor_type = boost::asio::io_context::executor_type;
  using lowest_layer_type = DeadlineSocket;

  // `fd` is a non-blocking stream socket; `faults` may be null.
  DeadlineSocket(UniqueFd fd, IoFaults* faults) : fd_(std::move(fd)), faults_(faults) {}

  int fd() const { return fd_.get(); }
  void SetDeadline(SteadyClock::time_point deadline) { deadline_ = deadline; }
  SteadyClock::time_point Deadline() const { return deadline_; }
  // True once a wait reached the deadline.
  bool TimedOut() const { return timed_out_; }
  // While set, a read or write that would wait fails at once with
  // `boost::asio::error::would_block` instead, and the socket stays usable.
  void SetNoWait(bool no_wait) { no_wait_ = no_wait; }

  // Connects to `address`, waiting until the deadline at most.
  boost::system::error_code Connect(const void* address, unsigned length);

  std::size_t ReadSome(void* data, std::size_t size, boost::system::error_code& ec);
  std::size_t WriteSome(const void* data, std::size_t size, boost::system::error_code& ec);

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    boost::asio::mutable_buffer first = FirstNonEmpty<boost::asio::mutable_buffer>(buffers);
    return ReadSome(first.data(), first.size(), ec);
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    boost::asio::const_buffer first = FirstNonEmpty<boost::asio::const_buffer>(buffers);
    return WriteSome(first.data(), first.size(), ec);
  }
  // Declared for the stream concept checks only; every caller uses the forms above.
  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers);
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers);

  executor_type get_executor();
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }

 private:
  template <class Buffer, class Sequence>
  static Buffer FirstNonEmpty(const Sequence& buffers) {
    auto end = boost::asio::buffer_sequence_end(buffers);
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) {
      Buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return Buffer();
  }
  // Waits until the socket is ready for `events` or the deadline passes.
  bool Wait(short events, boost::system::error_code& ec);
  // The injected failure of `op`, if any.
  bool Injected(IoFaults::Op op, boost::system::error_code& ec) const;

  UniqueFd fd_;
  IoFaults* const faults_;
  SteadyClock::time_point deadline_ = SteadyClock::time_point::max();
  bool timed_out_ = false;
  bool no_wait_ = false;
  // Set by a write: the peer has yet to answer it, so the next read waits before trying.
  bool answer_pending_ = false;
};

}  // namespace metrics::engine
