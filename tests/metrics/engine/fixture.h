// Shared pieces of the tests that talk to a simulated engine over real sockets.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "metrics/engine/client.h"
#include "metrics/engine/environment.h"
#include "support/child_text.h"
#include "support/process.h"
#include "tools/engine-sim/simulator.h"

namespace metrics_test {

// An environment holding exactly `vars`.
inline metrics::engine::Environment EnvOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

enum class Transport { kUnix, kTcp };

inline std::string TransportName(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::kUnix ? "Unix" : "Tcp";
}

// Starts a simulator on a socket in `dir` or on loopback TCP; fails the test when it cannot.
inline std::unique_ptr<enginesim::Simulator> StartEngine(Transport transport,
                                                         const testing_support::TempDir& dir,
                                                         enginesim::Options options = {}) {
  auto started = transport == Transport::kUnix
                     ? enginesim::Simulator::StartUnix(dir.File("engine.sock"), options)
                     : enginesim::Simulator::StartTcp("127.0.0.1", options);
  EXPECT_TRUE(started) << started.error().message();
  return started ? std::move(*started) : nullptr;
}

inline std::unique_ptr<metrics::engine::EngineClient> ClientFor(
    std::map<std::string, std::string> vars, metrics::engine::ClientOptions options = {}) {
  auto client = metrics::engine::EngineClient::FromEnvironment(EnvOf(std::move(vars)), options);
  EXPECT_TRUE(client) << client.error().message();
  return client ? std::move(*client) : nullptr;
}

// The number of descriptors this process holds open.
inline int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n - 1;  // the directory's own
}

// Waits up to `limit` for the count of open descriptors to come down to `n`; the count then.
inline int DescriptorsSettleAt(int n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int open = OpenDescriptors();
  while (open > n && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    open = OpenDescriptors();
  }
  return open;
}

}  // namespace metrics_test
