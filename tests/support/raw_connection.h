// A plain TCP connection to 127.0.0.1 for tests that speak HTTP byte by byte: keep-alive,
// malformed and slow requests, clients that stop reading.
#pragma once

#include <chrono>
#include <string>

namespace testing_support {

class RawConnection {
 public:
  // Connects at once; ok() tells whether it worked.
  explicit RawConnection(unsigned short port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Sends all of `bytes`; false when the connection refused them.
  bool Send(const std::string& bytes);
  // Reads until `marker` has arrived (never, when empty), the peer closes, or five seconds pass
  // without a byte; returns all read.
  std::string ReadUntil(const std::string& marker);
  // Reads until the peer closes the connection or five seconds pass without a byte.
  std::string ReadToEnd() { return ReadUntil(std::string()); }
  // True when the peer closes the connection (end of stream or reset) within `timeout`;
  // whatever it sends before is read and dropped.
  bool ClosedByPeerWithin(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
};

}  // namespace testing_support
