// A full exposition of recorded engine replies, in every format the exporter serves: the real
// program scrapes an engine that answers with the bytes a real Docker or podman sent, and each
// page is compared with its golden file under tests/golden/exposition/.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "support/golden.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/running_program.h"
#include "tools/engine-sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

// An engine's recorded container list and, for each listed container, its recorded stats reply.
struct Recording {
  std::string name;  // also the golden files' stem
  std::string list;
  std::vector<std::pair<std::string, std::string>> stats;  // container ID, recorded reply
  bool podman = false;
  // For the containers section's lifecycle group: an inspect answer for each listed container.
  // Recorded later from the same engines, of a container with a health check and of one made
  // with --cpus 0.5; each stands in for the container it is given to.
  std::vector<std::pair<std::string, std::string>> inspect = {};
};

const Recording kDocker{
    "docker-20.10",
    "docker-20.10/10-containers-json-v1.41.http",
    {{"54564b996fc0341c6320ed6b503bdc2dd3f1d7b3f1e2af8357223f5773af347f",
      "docker-20.10/15-stats-bw-peer-1-v1.41.http"},
     {"e3fa0562c3a9b13c7a13a87e6ae9682da17ac8db54049c156278d82a502b2abc",
      "docker-20.10/18-stats-bw-peer-2-v1.41.http"},
     {"3d6c31a0456aa41e248e4651f06a0d9a27c8f51d498ff109aef96f76be4fe0b5",
      "docker-20.10/21-stats-two-networks-v1.41.http"},
     {"53ef95ddea5a79657a6043000dde3da242cb11bebdd6d1d01ea5753974e6150a",
      "docker-20.10/20-stats-bw-peer-none-v1.41.http"}},
    false,
    {{"54564b996fc0341c6320ed6b503bdc2dd3f1d7b3f1e2af8357223f5773af347f",
      "docker-20.10/50-inspect-health-v1.41.http"},
     {"e3fa0562c3a9b13c7a13a87e6ae9682da17ac8db54049c156278d82a502b2abc",
      "docker-20.10/51-inspect-busy-cpus-v1.41.http"},
     {"3d6c31a0456aa41e248e4651f06a0d9a27c8f51d498ff109aef96f76be4fe0b5",
      "docker-20.10/50-inspect-health-v1.41.http"},
     {"53ef95ddea5a79657a6043000dde3da242cb11bebdd6d1d01ea5753974e6150a",
      "docker-20.10/51-inspect-busy-cpus-v1.41.http"}},
};

// No stats reply of bw-peer-3 was recorded from podman: its 404 for an unknown container stands
// in, the shape of a container that went away between the list and its stats.
const Recording kPodman{
    "podman-4.3",
    "podman-4.3/09-containers-json-v1.41.http",
    {{"0e5a2a4a35e4c3b8616f1ef58e1c957302ac58eba0b526742268fad8eb0a84f9",
      "podman-4.3/14-stats-bw-peer-1-v1.41.http"},
     {"e0dce68b4282e90619175ac63712a5731b11303b43b8d9df67bc1053737cbdc5",
      "podman-4.3/17-stats-bw-peer-2-v1.41.http"},
     {"c68db6ee2c88e853d9420752b071410b882edf4ee115bbd17ec03d9e42a1164f",
      "podman-4.3/23-stats-unknown-id-v1.41.http"},
     {"033e490959ab992188f728a5e78c0b01ee1f3ed8482787ca9788f091ef0194f2",
      "podman-4.3/20-stats-bw-peer-none-v1.41.http"}},
    true,
    {{"0e5a2a4a35e4c3b8616f1ef58e1c957302ac58eba0b526742268fad8eb0a84f9",
      "podman-4.3/47-inspect-health-v1.41.http"},
     {"e0dce68b4282e90619175ac63712a5731b11303b43b8d9df67bc1053737cbdc5",
      "podman-4.3/48-inspect-busy-cpus-v1.41.http"},
     {"033e490959ab992188f728a5e78c0b01ee1f3ed8482787ca9788f091ef0194f2",
      "podman-4.3/48-inspect-busy-cpus-v1.41.http"}},
};

struct Format {
  std::string name;
  std::string accept;  // empty: no Accept header
  std::string content_type;
  std::string extension;
};

constexpr char kProto[] =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";

const std::vector<Format> kFormats = {
    {"text", "", "text/plain; version=0.0.4; charset=utf-8; escaping=underscores", ".txt"},
    {"delimited", std::string(kProto) + "delimited",
     std::string(kProto) + "delimited; escaping=underscores", ".delimited.bin"},
    {"prototext", std::string(kProto) + "text", std::string(kProto) + "text; escaping=underscores",
     ".prototext"},
    {"compact", std::string(kProto) + "compact-text",
     std::string(kProto) + "compact-text; escaping=underscores", ".compact.txt"},
};

// An engine that answers the list and every stats and inspect request with the recorded bytes.
std::unique_ptr<enginesim::Simulator> ReplayingEngine(const Recording& recording,
                                                      const std::string& socket) {
  auto started = enginesim::Simulator::StartUnix(socket, {.podman_style = recording.podman});
  EXPECT_TRUE(started) << started.error().message();
  if (!started) return nullptr;
  auto list = enginesim::Fault::ReplayFile(testing_support::EngineSamplePath(recording.list));
  EXPECT_TRUE(list) << list.error().message();
  if (list) (*started)->SetFault(enginesim::Route::kList, std::move(*list));
  auto replay = [&](enginesim::Route route, const auto& replies) {
    for (const auto& [id, file] : replies) {
      auto reply = enginesim::Fault::ReplayFile(testing_support::EngineSamplePath(file));
      EXPECT_TRUE(reply) << reply.error().message();
      if (reply) (*started)->SetFault(route, std::move(*reply).ForContainer(id));
    }
  };
  replay(enginesim::Route::kStats, recording.stats);
  replay(enginesim::Route::kInspect, recording.inspect);
  return std::move(*started);
}

// The `containers` section of the packaged configuration, as the package installs it.
std::string PackagedContainersSection() {
  const std::string text =
      testing_support::ReadFile(std::string(BW_SOURCE_DIR) + "/packaging/brinewatch-exporter.yaml");
  const size_t at = text.find("\ncontainers:");
  EXPECT_NE(at, std::string::npos) << "the packaged configuration has no containers section";
  return at == std::string::npos ? std::string() : text.substr(at + 1);
}

struct Case {
  Recording recording;
  Format format;
  bool packaged = false;  // with the packaged configuration's containers section
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.recording.name << " " << c.format.name << (c.packaged ? " packaged" : "");
}

class ExpositionGolden : public testing::TestWithParam<Case> {};

// A fresh program for each page: podman's CPU figure on a first scrape is the container's
// lifetime average, and a later scrape of the same recorded reply would differ from it.
TEST_P(ExpositionGolden, WholePageOfTheRecordedReplies) {
  const Case& c = GetParam();
  TempDir dir;
  auto engine = ReplayingEngine(c.recording, dir.File("engine.sock"));
  ASSERT_TRUE(engine);
  testing_support::RunningProgram exporter(
      {.docker_host = engine->DockerHost(),
       .config = c.packaged ? PackagedContainersSection() : ""});
  ASSERT_NE(exporter.port(), 0) << exporter.Stderr();

  testing_support::HttpCall call{.target = "/metrics"};
  if (!c.format.accept.empty()) call.headers = {{"Accept", c.format.accept}};
  auto reply = testing_support::Fetch(exporter.port(), call);
  ASSERT_TRUE(reply.ok()) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->Header("content-type"), c.format.content_type);
  const std::string stem = c.recording.name + (c.packaged ? ".packaged" : "");
  EXPECT_TRUE(
      testing_support::MatchesGolden("exposition/" + stem + c.format.extension, reply->body));
}

std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (bool packaged : {false, true}) {
    for (const Recording& recording : {kDocker, kPodman}) {
      for (const Format& format : kFormats) cases.push_back({recording, format, packaged});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Recorded, ExpositionGolden, testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                           std::string name = info.param.recording.name + "_" +
                                              info.param.format.name +
                                              (info.param.packaged ? "_packaged" : "");
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

}  // namespace
