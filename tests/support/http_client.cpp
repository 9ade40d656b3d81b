#include "support/http_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "pkg/utils/ascii.h"
#include "support/loopback.h"

namespace testing_support {

namespace {

std::string Dechunk(const std::string& body) {
  std::string out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string::npos) break;
    size_t n = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
    if (n == 0) break;
    out += body.substr(eol + 2, n);
    pos = eol + 2 + n + 2;
  }
  return out;
}

}  // namespace

utils::Result<HttpReply> ParseReply(const std::string& raw, bool head) {
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return utils::Error("incomplete reply: " + raw);
  HttpReply reply;
  std::string status_line = raw.substr(0, raw.find("\r\n"));
  if (status_line.size() < 12) return utils::Error("bad status line: " + status_line);
  reply.status = std::stoi(status_line.substr(9, 3));
  size_t pos = status_line.size() + 2;
  while (pos < end) {
    size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      reply.headers[utils::LowerAscii(line.substr(0, colon))] = value;
    }
    pos = eol + 2;
  }
  if (!head) {
    reply.body = raw.substr(end + 4);
    if (utils::LowerAscii(reply.Header("transfer-encoding")) == "chunked")
      reply.body = Dechunk(reply.body);
  }
  return reply;
}

utils::Result<HttpReply> Fetch(unsigned short port, const HttpCall& call) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return utils::Error("connect failed");
  std::string request = call.method + " " + call.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : call.headers) request += name + ": " + value + "\r\n";
  if (!call.body.empty()) request += "Content-Length: " + std::to_string(call.body.size()) + "\r\n";
  request += "Connection: close\r\n\r\n" + call.body;
  WriteAll(fd, request);  // a refused request shows in the reply read below
  std::string raw;
  char buf[65536];
  auto deadline = std::chrono::steady_clock::now() + call.timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ParseReply(raw, call.method == "HEAD");
}

bool WaitForHealthz(unsigned short port) {
  for (int i = 0; i < 500; ++i) {
    auto reply = Get(port, "/healthz");
    if (reply.ok() && reply->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace testing_support
