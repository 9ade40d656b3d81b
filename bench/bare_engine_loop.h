// The floor of the engine client benchmarks: the least a client can do for one engine request
// over one kept-alive Unix socket connection. One blocking send, blocking reads into one
// reused buffer until the announced length or the last chunk has arrived, the body copied
// once into one reused string. No time bound, no pool, no error texts.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace bench {

class BareEngineLoop {
 public:
  explicit BareEngineLoop(const std::string& socket_path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    buffer_.reserve(64 * 1024);
  }
  ~BareEngineLoop() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // GET of `target`; false when the connection failed or the answer was not a 200.
  bool Get(std::string_view target, std::string& body) {
    request_.assign("GET ").append(target).append(" HTTP/1.1\r\nHost: docker\r\n\r\n");
    if (::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request_.size())) {
      return false;
    }
    size_t header_end;
    while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore()) return false;
    }
    std::string_view header(buffer_.data(), header_end);
    bool ok = header.starts_with("HTTP/1.1 200");
    size_t at = header_end + 4;
    body.clear();
    bool complete = header.find("chunked") != std::string_view::npos ? ReadChunked(at, body)
                                                                     : ReadSized(header, at, body);
    return ok && complete;
  }

 private:
  bool ReadMore() {
    char chunk[64 * 1024];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  bool ReadSized(std::string_view header, size_t at, std::string& body) {
    size_t field = header.find("Content-Length: ");
    if (field == std::string_view::npos) return false;
    size_t length = std::strtoul(header.data() + field + 16, nullptr, 10);
    while (buffer_.size() < at + length) {
      if (!ReadMore()) return false;
    }
    body.append(buffer_, at, length);
    buffer_.erase(0, at + length);
    return true;
  }

  bool ReadChunked(size_t at, std::string& body) {
    for (;;) {
      size_t line_end;
      while ((line_end = buffer_.find("\r\n", at)) == std::string::npos) {
        if (!ReadMore()) return false;
      }
      size_t size = std::strtoul(buffer_.data() + at, nullptr, 16);
      size_t data = line_end + 2;
      while (buffer_.size() < data + size + 2) {
        if (!ReadMore()) return false;
      }
      body.append(buffer_, data, size);
      at = data + size + 2;
      if (size == 0) {
        buffer_.erase(0, at);
        return true;
      }
    }
  }

  int fd_ = -1;
  std::string request_;
  std::string buffer_;
};

}  // namespace bench
