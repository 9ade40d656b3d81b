#include "metrics/engine/address.h"

#include <gtest/gtest.h>

namespace metrics::engine {
namespace {

TEST(MetricsEngineAddress, Forms) {
  struct Case {
    std::string value;
    std::string error = "";  // "" when accepted
    EngineAddress::Kind kind = EngineAddress::Kind::kUnix;
    std::string socket_or_host = "";
    std::string base_path = "";
  };
  const std::string path108 = "/" + std::string(107, 's');
  const std::string path109 = "/" + std::string(108, 's');
  const std::vector<Case> cases = {
      {"unix:///var/run/docker.sock", "", EngineAddress::Kind::kUnix, "/var/run/docker.sock"},
      {"unix://" + path108, "", EngineAddress::Kind::kUnix, path108},
      {"unix://" + path109, "unix socket path \"" + path109 + "\" is too long"},
      {"tcp://127.0.0.1:2375", "", EngineAddress::Kind::kTcp, "127.0.0.1:2375"},
      {"tcp://engine:2376/base/path", "", EngineAddress::Kind::kTcp, "engine:2376", "/base/path"},
      {"tcp://engine:2376/", "", EngineAddress::Kind::kTcp, "engine:2376", ""},
      {"tcp://[::1]:2375", "", EngineAddress::Kind::kTcp, "[::1]:2375"},
      {"ssh://user@engine:22", "", EngineAddress::Kind::kTcp, "user@engine:22"},
      {"npipe:////./pipe/docker_engine", "protocol not available"},
      {"npipe://", "protocol not available"},
      {"/var/run/docker.sock", "unable to parse docker host `/var/run/docker.sock`"},
      {"unix://", "unable to parse docker host `unix://`"},
      {"tcp://", "unable to parse docker host `tcp://`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto address = ParseEngineAddress(c.value);
    if (!c.error.empty()) {
      ASSERT_FALSE(address);
      EXPECT_EQ(address.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(address) << address.error().message();
    EXPECT_EQ(address->kind, c.kind);
    EXPECT_EQ(address->configured, c.value);
    EXPECT_EQ(c.kind == EngineAddress::Kind::kUnix ? address->socket_path : address->host_port,
              c.socket_or_host);
    EXPECT_EQ(address->base_path, c.base_path);
  }
}

}  // namespace
}  // namespace metrics::engine
