// The simulator over real sockets: its answers have the shape of the recorded real engines,
// connections are kept alive, several clients are served at once, and it counts what came.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <set>
#include <thread>

#include "pkg/utils/format.h"
#include "sim_client.h"
#include "support/process.h"
#include "tools/engine-sim/simulator.h"

namespace enginesim_test {
namespace {

using enginesim::Options;
using enginesim::Simulator;

std::unique_ptr<Simulator> StartOnUnix(const testing_support::TempDir& dir, Options options = {}) {
  auto sim = Simulator::StartUnix(dir.File("engine.sock"), std::move(options));
  EXPECT_TRUE(sim.ok()) << sim.error().message();
  return std::move(sim).value();
}

std::unique_ptr<Simulator> StartOnTcp(Options options = {}) {
  auto sim = Simulator::StartTcp("127.0.0.1", std::move(options));
  EXPECT_TRUE(sim.ok()) << sim.error().message();
  return std::move(sim).value();
}

std::string RequestBytes(const std::string& method, const std::string& target) {
  return method + " " + target +
         " HTTP/1.1\r\nHost: docker\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n"
         "Connection: close\r\n\r\n";
}

std::vector<std::string> HeaderNames(const WireReply& w) {
  std::vector<std::string> names;
  for (const auto& [name, value] : w.headers) {
    if (name != "Connection") names.push_back(name);
  }
  return names;
}

// Every header whose value does not depend on the moment or the engine build.
std::vector<std::pair<std::string, std::string>> StableHeaders(const WireReply& w,
                                                               bool with_length) {
  static const std::set<std::string> kVarying = {"Date", "Server", "X-Reference-Id", "Connection"};
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : w.headers) {
    if (kVarying.count(h.first) || (!with_length && h.first == "Content-Length")) continue;
    out.push_back(h);
  }
  return out;
}

struct ShapeCase {
  std::string sample;  // under engine-samples/
  std::string method;
  std::string target;  // "{id}" stands for the first listed container
  int containers = 3;
  int interfaces = 1;
  bool podman = false;
  bool same_body = false;  // the body does not depend on the containers or the moment
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.sample; }

// "docker-20.10/01-ping-head.http" gives "01_ping_head".
std::string ShapeCaseName(const testing::TestParamInfo<ShapeCase>& info) {
  std::string name = info.param.sample.substr(info.param.sample.find('/') + 1);
  name = name.substr(0, name.rfind('.'));
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

class EngineSimShapeTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(EngineSimShapeTest, AnswerLooksLikeTheRecordedEngine) {
  const ShapeCase& c = GetParam();
  testing_support::TempDir dir;
  Options options;
  options.containers = c.containers;
  options.interfaces = c.interfaces;
  options.podman_style = c.podman;
  auto sim = StartOnUnix(dir, options);
  std::string target = c.target;
  if (const std::size_t at = target.find("{id}"); at != std::string::npos) {
    target.replace(at, 4, sim->Containers().front().id);
  }

  const WireReply want = SplitWire(ReadWholeFile(Sample(c.sample)));
  const WireReply got = SplitWire(RawExchange(sim->DockerHost(), RequestBytes(c.method, target)));

  EXPECT_EQ(got.status_line, want.status_line);
  EXPECT_EQ(HeaderNames(got), HeaderNames(want));
  EXPECT_EQ(StableHeaders(got, c.same_body), StableHeaders(want, c.same_body));
  if (c.same_body) {
    EXPECT_EQ(got.body, want.body);
  }
}

constexpr char kUnknownId[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string Unknown(const std::string& version) {
  return "/" + version + "/containers/" + kUnknownId + "/stats?stream=0";
}

INSTANTIATE_TEST_SUITE_P(
    Docker, EngineSimShapeTest,
    testing::Values(
        ShapeCase{"docker-20.10/01-ping-head.http", "HEAD", "/_ping", 3, 1, false, true},
        ShapeCase{"docker-20.10/02-ping-get.http", "GET", "/_ping", 3, 1, false, true},
        ShapeCase{"docker-20.10/03-ping-v1.41-head.http", "HEAD", "/v1.41/_ping", 3, 1, false,
                  true},
        ShapeCase{"docker-20.10/04-ping-v1.44-get.http", "GET", "/v1.44/_ping", 3, 1, false, true},
        ShapeCase{"docker-20.10/05-ping-post.http", "POST", "/_ping", 3, 1, false, true},
        ShapeCase{"docker-20.10/09-containers-json-empty-v1.41.http", "GET",
                  "/v1.41/containers/json", 0, 1, false, true},
        ShapeCase{"docker-20.10/10-containers-json-v1.41.http", "GET", "/v1.41/containers/json", 5},
        ShapeCase{"docker-20.10/11-containers-json-v1.44.http", "GET", "/v1.44/containers/json", 3,
                  1, false, true},
        ShapeCase{"docker-20.10/13-containers-json-noversion.http", "GET", "/containers/json", 5},
        ShapeCase{"docker-20.10/15-stats-bw-peer-1-v1.41.http", "GET",
                  "/v1.41/containers/{id}/stats?stream=0"},
        ShapeCase{"docker-20.10/16-stats-bw-peer-1-v1.44.http", "GET",
                  "/v1.44/containers/{id}/stats?stream=0", 3, 1, false, true},
        ShapeCase{"docker-20.10/20-stats-bw-peer-none-v1.41.http", "GET",
                  "/v1.41/containers/{id}/stats?stream=0", 3, 0},
        ShapeCase{"docker-20.10/21-stats-two-networks-v1.41.http", "GET",
                  "/v1.41/containers/{id}/stats?stream=0", 3, 2},
        ShapeCase{"docker-20.10/28-stats-unknown-id-v1.41.http", "GET", Unknown("v1.41"), 3, 1,
                  false, true},
        ShapeCase{"docker-20.10/30-stats-unknown-id-v1.44.http", "GET", Unknown("v1.44"), 3, 1,
                  false, true},
        ShapeCase{"docker-20.10/33-containers-json-v1.42.http", "GET", "/v1.42/containers/json", 3,
                  1, false, true},
        ShapeCase{"docker-20.10/34-containers-json-v9.99.http", "GET", "/v9.99/containers/json", 3,
                  1, false, true},
        ShapeCase{"docker-20.10/35-containers-json-v1.11.http", "GET", "/v1.11/containers/json", 3,
                  1, false, true},
        ShapeCase{"docker-20.10/36-containers-json-v1.12.http", "GET", "/v1.12/containers/json", 5},
        ShapeCase{"docker-20.10/37-containers-json-vabc.http", "GET", "/vabc/containers/json", 3, 1,
                  false, true},
        ShapeCase{"docker-20.10/38-unknown-route-v1.41.http", "GET", "/v1.41/no-such-route", 3, 1,
                  false, true}),
    ShapeCaseName);

INSTANTIATE_TEST_SUITE_P(
    Podman, EngineSimShapeTest,
    testing::Values(ShapeCase{"podman-4.3/01-ping-head.http", "HEAD", "/_ping", 3, 1, true, true},
                    ShapeCase{"podman-4.3/02-ping-get.http", "GET", "/_ping", 3, 1, true, true},
                    ShapeCase{"podman-4.3/03-ping-v1.44-get.http", "GET", "/v1.44/_ping", 3, 1,
                              true, true},
                    ShapeCase{"podman-4.3/04-ping-post.http", "POST", "/_ping", 3, 1, true, true},
                    ShapeCase{"podman-4.3/08-containers-json-empty-v1.41.http", "GET",
                              "/v1.41/containers/json", 0, 1, true, true},
                    ShapeCase{"podman-4.3/09-containers-json-v1.41.http", "GET",
                              "/v1.41/containers/json", 5, 1, true},
                    ShapeCase{"podman-4.3/14-stats-bw-peer-1-v1.41.http", "GET",
                              "/v1.41/containers/{id}/stats?stream=0", 3, 1, true},
                    ShapeCase{"podman-4.3/23-stats-unknown-id-v1.41.http", "GET", Unknown("v1.41"),
                              3, 1, true, true},
                    ShapeCase{"podman-4.3/28-containers-json-v9.99.http", "GET",
                              "/v9.99/containers/json", 5, 1, true},
                    ShapeCase{"podman-4.3/30-containers-json-vabc.http", "GET",
                              "/vabc/containers/json", 3, 1, true, true}),
    ShapeCaseName);

// The members of a stats body and of its two CPU samples, as "member" and "cpu_stats.member".
std::set<std::string> StatsMembers(const std::string& body) {
  simdjson::dom::parser parser;
  simdjson::dom::object root;
  EXPECT_EQ(parser.parse(body).get(root), simdjson::SUCCESS) << body;
  std::set<std::string> members;
  for (auto [key, value] : root) {
    members.emplace(key);
    if (key != "cpu_stats" && key != "precpu_stats") continue;
    for (auto member : value.get_object()) {
      members.insert(std::string(key) + "." + std::string(member.key));
    }
  }
  return members;
}

// The stats replies of today's engines, member for member: Docker 26's one-shot answer (no
// previous sample, no "name" and "id") and podman's, whose host time is what its figure needs.
TEST(EngineSimStatsShapeTest, RepliesHaveTheMembersOfTheRecordedEngines) {
  struct Case {
    std::string sample;  // the recorded body
    Options options;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"docker-26/04-stats-busy-one-shot-v1.44.body",
       {.api_version = "1.45", .interfaces = 0},
       "stream=0&one-shot=1"},
      {"docker-26/03-stats-busy-v1.44.body", {.api_version = "1.45", .interfaces = 0}, "stream=0"},
      {"docker-20.10/23-stats-one-shot-v1.41.body", {}, "stream=0&one-shot=1"},
      {"podman-4.3/44-stats-busy-v1.41.body", {.podman_style = true}, "stream=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    testing_support::TempDir dir;
    auto sim = StartOnUnix(dir, c.options);
    SimSession session(sim->DockerHost());
    Answer got =
        session.Get("/v1.41/containers/" + sim->Containers().front().id + "/stats?" + c.query);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(StatsMembers(got.body), StatsMembers(ReadWholeFile(Sample(c.sample))));
  }
}

TEST(EngineSimVersionTest, RefusesOnlyVersionsOutsideItsRange) {
  Options options;
  options.api_version = "1.43";
  options.min_api_version = "1.24";
  auto sim = StartOnTcp(options);
  SimSession client(sim->DockerHost());
  const std::string stats = "/containers/" + sim->Containers()[1].id + "/stats?stream=0";
  struct Case {
    std::string path;
    long status;
    std::string body;  // expected exactly when not empty
  };
  const std::vector<Case> cases = {
      {"/v1.43/_ping", 200, "OK"},
      {"/v1.44/_ping", 400,
       "{\"message\":\"client version 1.44 is too new. Maximum supported API version is "
       "1.43\"}\n"},
      {"/v1.43.1/containers/json", 400, ""},
      {"/v1.100" + stats, 400, ""},
      {"/v1.9" + stats, 400, ""},  // compared part by part: 9 < 24
      {"/v1.24/containers/json", 200, ""},
      {"/v1.23/containers/json", 400,
       "client version 1.23 is too old. Minimum supported API version is 1.24, please upgrade "
       "your client to a newer version\n"},
      {stats, 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Answer a = client.Get(c.path);
    ASSERT_EQ(a.outcome, Outcome::kOk);
    EXPECT_EQ(a.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body);
    }
  }
}

struct Transport {
  std::string name;
  bool unix_socket;
};

class EngineSimTransportTest : public testing::TestWithParam<Transport> {
 protected:
  std::unique_ptr<Simulator> Start(Options options = {}) {
    return GetParam().unix_socket ? StartOnUnix(dir_, std::move(options))
                                  : StartOnTcp(std::move(options));
  }
  testing_support::TempDir dir_;
};

std::vector<std::string> ListedIds(const std::string& body) {
  simdjson::dom::parser parser;
  std::vector<std::string> ids;
  for (simdjson::dom::element e : parser.parse(body).get_array()) {
    ids.emplace_back(std::string_view(e["Id"].get_string()));
  }
  return ids;
}

TEST_P(EngineSimTransportTest, ServesAScrapeOverOneKeptAliveConnectionAndCountsIt) {
  auto sim = Start();
  SimSession client(sim->DockerHost());

  const Answer ping = client.Call("HEAD", "/_ping");
  ASSERT_EQ(ping.outcome, Outcome::kOk);
  EXPECT_EQ(ping.status, 200);
  EXPECT_NE(ping.headers.find("Api-Version: 1.41\r\n"), std::string::npos);

  const Answer list = client.Get("/v1.41/containers/json");
  ASSERT_EQ(list.status, 200);
  std::vector<std::string> want_ids;
  for (const auto& c : sim->Containers()) want_ids.push_back(c.id);
  ASSERT_EQ(ListedIds(list.body), want_ids);

  std::vector<std::string> want_lines = {"HEAD /_ping", "GET /v1.41/containers/json"};
  for (const std::string& id : want_ids) {
    const std::string target = "/v1.41/containers/" + id + "/stats?stream=0";
    const Answer stats = client.Get(target);
    EXPECT_EQ(stats.status, 200);
    EXPECT_NE(stats.body.find("\"id\":\"" + id + "\""), std::string::npos);
    want_lines.push_back("GET " + target);
  }

  EXPECT_EQ(sim->Connections(), 1);
  EXPECT_EQ(sim->Pings(), 1);
  EXPECT_EQ(sim->ListRequests(), 1);
  EXPECT_EQ(sim->StatsRequests(), 3);
  EXPECT_EQ(sim->RequestLines(), want_lines);
  EXPECT_EQ(sim->LastRequest().Header("accept"), "*/*");

  sim->ResetCounters();
  EXPECT_EQ(sim->StatsRequests(), 0);
  EXPECT_TRUE(sim->RequestLines().empty());
  EXPECT_EQ(sim->LastRequest().method, "");
}

TEST_P(EngineSimTransportTest, ServesSeveralClientsAtOnce) {
  constexpr int kClients = 4;
  constexpr int kRequestsEach = 25;
  auto sim = Start();
  const std::string target = "/v1.41/containers/" + sim->Containers()[0].id + "/stats?stream=0";
  std::atomic<int> ok{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      SimSession client(sim->DockerHost());
      for (int r = 0; r < kRequestsEach; ++r) {
        if (client.Get(target).status == 200) ++ok;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(ok.load(), kClients * kRequestsEach);
  EXPECT_EQ(sim->StatsRequests(), kClients * kRequestsEach);
  EXPECT_EQ(sim->Connections(), kClients);
}

TEST_P(EngineSimTransportTest, StopClosesConnectionsAndRefusesNewOnes) {
  auto sim = Start();
  const std::string host = sim->DockerHost();
  SimSession client(host);
  ASSERT_EQ(client.Get("/_ping").status, 200);
  sim->Stop();
  EXPECT_NE(client.Get("/_ping").outcome, Outcome::kOk);
  SimSession late(host);
  EXPECT_EQ(late.Get("/_ping").outcome, Outcome::kCouldNotConnect);
}

INSTANTIATE_TEST_SUITE_P(Sockets, EngineSimTransportTest,
                         testing::Values(Transport{"Unix", true}, Transport{"Tcp", false}),
                         [](const auto& info) { return info.param.name; });

TEST(EngineSimCountersTest, ContainersCanBeReplacedWhileRunning) {
  auto sim = StartOnTcp();
  const std::string old_id = sim->Containers()[0].id;
  sim->SetContainers(0);
  SimSession client(sim->DockerHost());
  EXPECT_EQ(client.Get("/v1.41/containers/json").body, "[]\n");
  sim->SetContainers(2);
  const auto now = sim->Containers();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_NE(now[0].id, old_id);
  EXPECT_EQ(now[0].name, "/sim-1");
  EXPECT_EQ(client.Get("/v1.41/containers/" + old_id + "/stats?stream=0").status, 404);
  // A container can also be addressed by its name, as with a real engine.
  EXPECT_EQ(client.Get("/v1.41/containers/sim-2/stats?stream=0").status, 200);
}

TEST(EngineSimWireTest, AnswersPipelinedRequestsInOrderAndRefusesGarbage) {
  auto sim = StartOnTcp();
  const std::string pipelined =
      "GET /_ping HTTP/1.1\r\nHost: docker\r\n\r\n"
      "GET /v1.44/_ping HTTP/1.1\r\nHost: docker\r\n\r\n" +
      RequestBytes("HEAD", "/_ping");
  const std::string answers = RawExchange(sim->DockerHost(), pipelined);
  const std::size_t ok = answers.find("HTTP/1.1 200 OK\r\n");
  const std::size_t refused = answers.find("HTTP/1.1 400 Bad Request\r\n");
  const std::size_t head = answers.rfind("HTTP/1.1 200 OK\r\n");
  EXPECT_LT(ok, refused);
  EXPECT_LT(refused, head);
  EXPECT_NE(head, std::string::npos);
  EXPECT_EQ(sim->Pings(), 3);

  // A TLS hello on the plain socket gets what dockerd sends back.
  EXPECT_EQ(RawExchange(sim->DockerHost(), "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03"),
            ReadWholeFile(Sample("docker-20.10/48-tls-hello-to-unix-socket.http")));
}

TEST(EngineSimStartTest, ReportsUnusableAddresses) {
  EXPECT_FALSE(Simulator::StartUnix(std::string(120, 'x')).ok());
  EXPECT_FALSE(Simulator::StartUnix("/nonexistent-dir/engine.sock").ok());
  EXPECT_FALSE(Simulator::StartTcp("not-an-address").ok());
  auto first = StartOnTcp();
  EXPECT_FALSE(Simulator::StartTcp("127.0.0.1", {}, first->Port()).ok());
}

}  // namespace
}  // namespace enginesim_test
