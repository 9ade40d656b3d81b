// An HTTP proxy for tests that serves CONNECT only: on a loopback port, it tunnels every
// connection to one fixed backend port, whatever host the request names, and records the
// request lines it received.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/utils/result.h"

namespace metrics_test {

class ConnectProxy {
 public:
  static utils::Result<std::unique_ptr<ConnectProxy>> Start(int backend_port);
  ~ConnectProxy();
  int port() const { return port_; }
  std::vector<std::string> RequestLines() const;

 private:
  ConnectProxy() = default;
  void AcceptLoop();
  void Tunnel(int client);
  // Copies bytes both ways until either side closes or the proxy stops.
  void Relay(int client, int backend);

  int listener_ = -1;
  int port_ = 0;
  int backend_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;  // guards tunnels_ and lines_: the acceptor, the tunnels, the test
  std::vector<std::thread> tunnels_;
  std::vector<std::string> lines_;
};

}  // namespace metrics_test
