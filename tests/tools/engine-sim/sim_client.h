// Clients of the engine simulator for its tests: a plain blocking HTTP/1.1 session with one
// reusable connection, and a raw socket exchange that returns the exact bytes on the wire.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace enginesim_test {

// How a call ended.
enum class Outcome {
  kOk,               // a whole answer came
  kCouldNotConnect,  // no connection could be made
  kGotNothing,       // the connection closed before any byte of an answer
  kTimedOut,         // the answer did not come in time
  kFailed,           // anything else: a broken answer or a socket error
};

struct Answer {
  Outcome outcome = Outcome::kOk;
  long status = 0;
  std::string headers;  // the raw header block
  std::string body;     // decoded from its transfer coding
};

// Consecutive calls reuse one keep-alive connection; a new one is made when it was closed.
class SimSession {
 public:
  explicit SimSession(std::string docker_host);
  ~SimSession();
  SimSession(const SimSession&) = delete;
  SimSession& operator=(const SimSession&) = delete;

  Answer Call(const std::string& method, const std::string& path,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
  Answer Get(const std::string& path) { return Call("GET", path); }

 private:
  // One request on the open connection; `reused` says it carried an earlier one.
  Answer Exchange(const std::string& request, bool head, std::chrono::milliseconds timeout,
                  bool& reused);
  void Close();

  std::string docker_host_;
  std::string host_header_;
  int fd_ = -1;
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
