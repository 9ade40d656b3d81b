// Clients of the engine simulator for its tests: libcurl (the transport the exporter uses) with
// one reusable connection, and a raw socket exchange that returns the exact bytes on the wire.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace enginesim_test {

struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string headers;  // the raw header block
  std::string body;     // decoded from its transfer coding
};

// One curl handle, so consecutive calls reuse one keep-alive connection.
class CurlSession {
 public:
  explicit CurlSession(std::string docker_host);
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  Answer Call(const std::string& method, const std::string& path,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  Answer Get(const std::string& path) { return Call("GET", path); }

 private:
  CURL* curl_;
  std::string base_url_;
};

// Sends `request` as is, then reads until the peer closes (or 5 s pass).
std::string RawExchange(const std::string& docker_host, const std::string& request);

struct WireReply {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // still in its transfer coding
};

// Splits a raw reply (status line, CRLF header lines, blank line, body).
WireReply SplitWire(const std::string& raw);

std::string ReadWholeFile(const std::string& path);

// The path of a recorded engine answer, e.g. Sample("docker-20.10/01-ping-head.http").
std::string Sample(const std::string& name);

}  // namespace enginesim_test
