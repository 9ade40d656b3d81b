#include "sim_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/fixtures.h"

namespace enginesim_test {
namespace {

// A blocking socket as Beast's synchronous reads and writes want it; SO_RCVTIMEO bounds each
// read, which then fails with `timed_out`.
struct BlockingStream {
  int fd;
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::beast::error_code& ec) {
    boost::asio::mutable_buffer b = boost::beast::buffers_front(buffers);
    const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
    if (n > 0) return std::size_t(n);
    if (n == 0) {
      ec = boost::asio::error::eof;
    } else {
      ec = errno == EAGAIN ? boost::asio::error::timed_out
                           : boost::beast::error_code(errno, boost::system::system_category());
    }
    return 0;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers);
};

int Connect(const std::string& docker_host) {
  if (docker_host.starts_with("unix://")) {
    const std::string path = docker_host.substr(7);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  const std::string hostport = docker_host.substr(6);  // after "tcp://"
  const std::size_t colon = hostport.rfind(':');
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(hostport.substr(colon + 1))));
  ::inet_pton(AF_INET, hostport.substr(0, colon).c_str(), &addr.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SimSession::SimSession(std::string docker_host)
    : docker_host_(std::move(docker_host)),
      host_header_(docker_host_.starts_with("unix://") ? "docker" : docker_host_.substr(6)) {}

SimSession::~SimSession() { Close(); }

void SimSession::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Answer SimSession::Call(const std::string& method, const std::string& path,
                        std::chrono::milliseconds timeout) {
  const std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: " + host_header_ + "\r\nAccept: */*\r\n\r\n";
  bool reused = false;
  Answer a = Exchange(request, method == "HEAD", timeout, reused);
  // A kept connection the simulator closed meanwhile: once more on a new one.
  if (a.outcome == Outcome::kGotNothing && reused)
    a = Exchange(request, method == "HEAD", timeout, reused);
  return a;
}

Answer SimSession::Exchange(const std::string& request, bool head,
                            std::chrono::milliseconds timeout, bool& reused) {
  namespace http = boost::beast::http;
  Answer a;
  reused = fd_ >= 0;
  if (fd_ < 0) fd_ = Connect(docker_host_);
  if (fd_ < 0) {
    a.outcome = Outcome::kCouldNotConnect;
    return a;
  }
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
    Close();
    a.outcome = Outcome::kGotNothing;
    return a;
  }
  BlockingStream stream{fd_};
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(head);
  parser.body_limit(std::uint64_t{1} << 30);
  boost::beast::error_code ec;
  http::read(stream, buffer, parser, ec);
  if (ec) {
    Close();
    // A close before any byte may come as a reset when the request was still unread.
    const bool nothing = !parser.got_some() && buffer.size() == 0;
    a.outcome = ec == boost::asio::error::timed_out ? Outcome::kTimedOut
                : nothing                           ? Outcome::kGotNothing
                                                    : Outcome::kFailed;
    return a;
  }
  const auto& reply = parser.get();
  a.status = reply.result_int();
  a.headers = "HTTP/1.1 " + std::to_string(a.status) + " " + std::string(reply.reason()) + "\r\n";
  for (const auto& field : reply) {
    a.headers += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
  }
  a.body = reply.body();
  if (!parser.keep_alive()) Close();
  return a;
}

std::string RawExchange(const std::string& docker_host, const std::string& request) {
  const int fd = Connect(docker_host);
  if (fd < 0) return "";
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string out;
  char buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, std::size_t(n));
  ::close(fd);
  return out;
}

WireReply SplitWire(const std::string& raw) {
  WireReply w;
  const std::size_t end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, end);
  w.body = end == std::string::npos ? "" : raw.substr(end + 4);
  std::size_t pos = head.find("\r\n");
  w.status_line = head.substr(0, pos);
  while (pos != std::string::npos) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string line = head.substr(start, pos == std::string::npos ? pos : pos - start);
    const std::size_t colon = line.find(':');
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    w.headers.emplace_back(line.substr(0, colon), value);
  }
  return w;
}

std::string ReadWholeFile(const std::string& path) {
  return testing_support::ReadFixtureFile(path);
}

std::string Sample(const std::string& name) { return testing_support::EngineSamplePath(name); }

}  // namespace enginesim_test
