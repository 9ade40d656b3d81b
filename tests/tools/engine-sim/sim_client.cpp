#include "sim_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/fixtures.h"

namespace enginesim_test {
namespace {

size_t AppendTo(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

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

CurlSession::CurlSession(std::string docker_host) : curl_(curl_easy_init()) {
  if (docker_host.starts_with("unix://")) {
    curl_easy_setopt(curl_, CURLOPT_UNIX_SOCKET_PATH, docker_host.substr(7).c_str());
    base_url_ = "http://docker";
  } else {
    base_url_ = "http://" + docker_host.substr(6);
  }
}

CurlSession::~CurlSession() { curl_easy_cleanup(curl_); }

Answer CurlSession::Call(const std::string& method, const std::string& path,
                         std::chrono::milliseconds timeout) {
  Answer a;
  const std::string url = base_url_ + path;
  curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl_, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
  curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method == "HEAD" ? nullptr : method.c_str());
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, AppendTo);
  curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, AppendTo);
  curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &a.headers);
  a.code = curl_easy_perform(curl_);
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &a.status);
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

std::string ReadWholeFile(const std::string& path) { return test_support::ReadFixtureFile(path); }

std::string Sample(const std::string& name) { return test_support::EngineSamplePath(name); }

}  // namespace enginesim_test
