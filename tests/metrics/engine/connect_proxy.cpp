#include "connect_proxy.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback.h"

namespace metrics_test {

namespace {

constexpr int kPollMilliseconds = 50;

// The request header up to its blank line, or "" when the client left first.
std::string ReadHeader(int fd) {
  std::string header;
  char c;
  while (header.find("\r\n\r\n") == std::string::npos && read(fd, &c, 1) == 1) header += c;
  return header;
}

}  // namespace

utils::Result<std::unique_ptr<ConnectProxy>> ConnectProxy::Start(int backend_port) {
  std::unique_ptr<ConnectProxy> proxy(new ConnectProxy());
  proxy->backend_port_ = backend_port;
  unsigned short port = 0;
  proxy->listener_ = testing_support::ListenLoopback(port);
  proxy->port_ = port;
  if (proxy->listener_ < 0) return utils::Error("cannot listen");
  proxy->acceptor_ = std::thread([p = proxy.get()] { p->AcceptLoop(); });
  return proxy;
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mu_);
    for (auto& tunnel : tunnels_) tunnel.join();
  }
  if (listener_ >= 0) close(listener_);
}

std::vector<std::string> ConnectProxy::RequestLines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

void ConnectProxy::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, kPollMilliseconds) <= 0) continue;
    int client = accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard lock(mu_);
    tunnels_.emplace_back([this, client] { Tunnel(client); });
  }
}

void ConnectProxy::Tunnel(int client) {
  std::string header = ReadHeader(client);
  {
    std::lock_guard lock(mu_);
    lines_.push_back(header.substr(0, header.find("\r\n")));
  }
  int backend =
      header.starts_with("CONNECT ") ? testing_support::ConnectLoopback(backend_port_) : -1;
  constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
  constexpr std::string_view kRefused =
      "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
  std::string_view answer = backend >= 0 ? kEstablished : kRefused;
  if (testing_support::WriteAll(client, answer) && backend >= 0) Relay(client, backend);
  if (backend >= 0) close(backend);
  close(client);
}

void ConnectProxy::Relay(int client, int backend) {
  char buffer[16384];
  while (!stopping_) {
    pollfd p[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
    if (poll(p, 2, kPollMilliseconds) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (!p[i].revents) continue;
      ssize_t n = read(p[i].fd, buffer, sizeof buffer);
      if (n <= 0 || !testing_support::WriteAll(p[1 - i].fd, {buffer, static_cast<size_t>(n)}))
        return;
    }
  }
}

}  // namespace metrics_test
