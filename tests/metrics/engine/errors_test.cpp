#include "metrics/engine/errors.h"

#include <gtest/gtest.h>

#include "metrics/test_files.h"

namespace metrics::engine {
namespace {

constexpr char kUrl[] = "http://docker/v1.44/containers/json";

TEST(MetricsEngineErrors, FailedReplies) {
  struct Case {
    std::string name;
    FailedReply reply;
    std::string version;
    std::string message;
  };
  const std::string kJson = "application/json";
  const std::vector<Case> cases = {
      {"JSON message, trimmed",
       {400, kJson, "{\"message\":\"  too new \\n\"}\n"},
       "1.44",
       "Error response from daemon: too new"},
      {"JSON without message", {500, kJson, "{}"}, "1.44", "Error response from daemon: "},
      {"not JSON under a JSON type", {500, kJson, "oops"}, "1.44", ""},
      {"JSON at version 1.23 read as text",
       {404, kJson, "{\"message\":\"x\"}"},
       "1.23",
       "Error response from daemon: {\"message\":\"x\"}"},
      {"JSON type with parameters read as text",
       {404, "application/json; charset=utf-8", " {\"message\":\"x\"} "},
       "1.44",
       "Error response from daemon: {\"message\":\"x\"}"},
      {"plain text",
       {400, "text/plain", "client version 1.11 is too old\n"},
       "1.44",
       "Error response from daemon: client version 1.11 is too old"},
      {"empty body",
       {404, kJson, ""},
       "1.44",
       "request returned Not Found for API route and version "
       "http://docker/v1.44/containers/json, check if the server supports the requested API "
       "version"},
      {"body at the limit",
       {502, "text/plain", std::string(10, 'x'), true},
       "1.44",
       "request returned Bad Gateway with a message (> 1048576 bytes) for API route and version "
       "http://docker/v1.44/containers/json, check if the server supports the requested API "
       "version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = ReplyStatusError(c.reply, c.version, kUrl).message();
    if (c.message.empty()) {
      EXPECT_TRUE(message.starts_with("Error reading JSON: ")) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
}

TEST(MetricsEngineErrors, RecordedErrorReplies) {
  FailedReply too_new{400, "application/json",
                      metrics_test::EngineSample("docker-20.10/11-containers-json-v1.44.body")};
  EXPECT_EQ(ReplyStatusError(too_new, "1.44", kUrl).message(),
            "Error response from daemon: client version 1.44 is too new. Maximum supported API "
            "version is 1.41");
  FailedReply unknown{404, "application/json",
                      metrics_test::EngineSample("docker-20.10/28-stats-unknown-id-v1.41.body")};
  EXPECT_EQ(ReplyStatusError(unknown, "1.41", kUrl).message(),
            "Error response from daemon: No such container: "
            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
}

TEST(MetricsEngineErrors, TransportFailures) {
  using Kind = TransportFailure::Kind;
  struct Case {
    std::string name;
    Kind kind;
    std::string cause;
    bool tls;
    std::string message;
  };
  const std::string kEngine = "unix:///run/e.sock";
  const std::vector<Case> cases = {
      {"plain HTTP to a TLS port", Kind::kOther, "malformed HTTP response \"\\x15\"", false,
       "malformed HTTP response \"\\x15\".\n* Are you trying to connect to a TLS-enabled daemon "
       "without TLS?"},
      {"malformed over TLS is another error", Kind::kOther, "malformed HTTP response", true,
       "error during connect: malformed HTTP response"},
      {"certificate refused", Kind::kOther, "sslv3 alert bad certificate", true,
       "the server probably has client authentication (--tlsverify) enabled; check your TLS "
       "client certification settings: sslv3 alert bad certificate"},
      {"bad certificate without TLS", Kind::kOther, "bad certificate", false,
       "error during connect: bad certificate"},
      {"permission", Kind::kPermissionDenied, "dial unix /run/e.sock: connect: permission denied",
       false,
       "permission denied while trying to connect to the Docker daemon socket at "
       "unix:///run/e.sock: dial unix /run/e.sock: connect: permission denied"},
      {"no socket", Kind::kOther, "dial unix /run/e.sock: connect: no such file or directory",
       false,
       "Cannot connect to the Docker daemon at unix:///run/e.sock. Is the docker daemon running?"},
      {"refused", Kind::kOther, "dial tcp 127.0.0.1:1: connect: connection refused", true,
       "Cannot connect to the Docker daemon at unix:///run/e.sock. Is the docker daemon running?"},
      {"time-out", Kind::kTimeout, "Operation timed out", false,
       "Cannot connect to the Docker daemon at unix:///run/e.sock. Is the docker daemon running?"},
      {"other", Kind::kOther, "Recv failure: Connection reset by peer", false,
       "error during connect: Recv failure: Connection reset by peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TransportError(TransportFailure{c.kind, c.cause}, c.tls, kEngine).message(),
              c.message);
  }
}

}  // namespace
}  // namespace metrics::engine
