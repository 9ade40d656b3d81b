// A tiny blocking HTTP/1.1 client over loopback for tests.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pkg/utils/result.h"

namespace testing_support {

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool Has(const std::string& name) const { return headers.count(name) != 0; }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

struct HttpCall {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::chrono::milliseconds timeout{10000};
};

// Sends one request with "Connection: close" to 127.0.0.1:port and reads the whole reply.
utils::Result<HttpReply> Fetch(unsigned short port, const HttpCall& call);
inline utils::Result<HttpReply> Get(unsigned short port, const std::string& target) {
  return Fetch(port, HttpCall{.target = target});
}

// Polls "/healthz" until it answers 200 (true) or about five seconds have passed (false).
bool WaitForHealthz(unsigned short port);

// Parses a complete HTTP/1.1 reply; `head` says the request was HEAD (no body follows).
utils::Result<HttpReply> ParseReply(const std::string& raw, bool head);

}  // namespace testing_support
