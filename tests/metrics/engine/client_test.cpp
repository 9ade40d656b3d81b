#include "metrics/engine/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "fixture.h"
#include "metrics/engine/proxy.h"
#include "metrics/test_files.h"
#include "support/loopback.h"

namespace metrics::engine {
namespace {

using enginesim::Fault;
using enginesim::Route;
using metrics_test::ClientFor;
using metrics_test::StartEngine;
using metrics_test::Transport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kList[] = "/containers/json";

class MetricsEngineClient : public ::testing::TestWithParam<Transport> {
 protected:
  // A simulator announcing `version` and a client pointed at it with `vars` added.
  void Start(std::string version = "1.41", std::map<std::string, std::string> vars = {},
             ClientOptions options = {}) {
    client_.reset();
    engine_.reset();  // a stopping simulator removes its socket file
    enginesim::Options engine;
    engine.api_version = std::move(version);
    engine_ = StartEngine(GetParam(), dir_, engine);
    ASSERT_TRUE(engine_);
    vars["DOCKER_HOST"] = engine_->DockerHost();
    client_ = ClientFor(std::move(vars), options);
    ASSERT_TRUE(client_);
  }

  std::string ErrorOf(std::string_view path, std::string_view query = {}) {
    auto reply = client_->Get(path, query);
    return reply ? "(no error)" : reply.error().message();
  }

  std::string StatsPath(size_t i) {
    return "/containers/" + engine_->Containers()[i].id + "/stats";
  }

  testing_support::TempDir dir_;
  std::unique_ptr<enginesim::Simulator> engine_;
  std::unique_ptr<EngineClient> client_;
};

TEST_P(MetricsEngineClient, NegotiatesOnceAtTheFirstVersionedRequest) {
  Start("1.41");
  ASSERT_TRUE(client_->Get(kList));
  ASSERT_TRUE(client_->Get(StatsPath(0), "stream=0"));
  EXPECT_THAT(engine_->RequestLines(), ElementsAre("HEAD /_ping", "GET /v1.41/containers/json",
                                                   "GET /v1.41" + StatsPath(0) + "?stream=0"));
  EXPECT_EQ(engine_->Pings(), 1);
}

TEST_P(MetricsEngineClient, VersionInThePath) {
  struct Case {
    std::string announced;
    std::string fixed;  // DOCKER_API_VERSION
    std::string path_version;
    int pings;
  };
  const std::vector<Case> cases = {
      {"1.41", "", "1.41", 1},
      {"1.45", "", "1.44", 1},  // never raised above the client's own version
      {"1.41", "v1.40", "1.40", 0},
      {"1.41", "1.30", "1.30", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced + " / " + c.fixed);
    std::map<std::string, std::string> vars;
    if (!c.fixed.empty()) vars["DOCKER_API_VERSION"] = c.fixed;
    Start(c.announced, vars);
    ASSERT_TRUE(client_->Get(kList));
    EXPECT_EQ(engine_->LastRequest().target, "/v" + c.path_version + kList);
    EXPECT_EQ(engine_->Pings(), c.pings);
  }
}

TEST_P(MetricsEngineClient, PingFallsBackToGetUnless200Or500) {
  struct Case {
    int head_status;
    std::vector<std::string> pings;
    std::string path_version;
  };
  const std::vector<Case> cases = {
      // A 500 answer is used as it is: it carries the engine's version.
      {500, {"HEAD /_ping"}, "1.41"},
      {404, {"HEAD /_ping", "GET /_ping"}, "1.41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head_status);
    Start("1.41");
    engine_->SetFault(Route::kPing, std::move(Fault::Status(c.head_status, "")).Times(1));
    ASSERT_TRUE(client_->Get(kList));
    std::vector<std::string> lines = engine_->RequestLines();
    lines.pop_back();
    EXPECT_EQ(lines, c.pings);
    EXPECT_EQ(engine_->LastRequest().target, "/v" + c.path_version + kList);
  }
}

TEST_P(MetricsEngineClient, PingWithoutVersionHeaderMeans124) {
  Start("1.41");
  engine_->SetFault(Route::kPing, Fault::Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK"));
  ASSERT_TRUE(client_->Get(kList));
  EXPECT_EQ(engine_->LastRequest().target, std::string("/v1.24") + kList);
}

TEST_P(MetricsEngineClient, UnreachableAtFirstMeans124Forever) {
  // The engine comes up only after the first request failed to connect.
  std::string host;
  unsigned short port = 0;
  int reserved = -1;  // keeps the port from anyone else until the engine takes it
  if (GetParam() == Transport::kUnix) {
    host = "unix://" + dir_.File("engine.sock");
  } else {
    reserved = testing_support::ReserveLoopbackPort(port);
    ASSERT_GE(reserved, 0);
    host = "tcp://127.0.0.1:" + std::to_string(port);
  }
  client_ = ClientFor({{"DOCKER_HOST", host}});
  ASSERT_TRUE(client_);
  EXPECT_EQ(ErrorOf(kList),
            "Cannot connect to the Docker daemon at " + host + ". Is the docker daemon running?");
  auto started = GetParam() == Transport::kUnix
                     ? enginesim::Simulator::StartUnix(dir_.File("engine.sock"))
                     : enginesim::Simulator::StartTcp("127.0.0.1", {}, port);
  if (reserved >= 0) ::close(reserved);
  ASSERT_TRUE(started) << started.error().message();
  engine_ = std::move(*started);
  ASSERT_TRUE(client_->Get(kList));
  EXPECT_THAT(engine_->RequestLines(), ElementsAre("GET /v1.24/containers/json"));
}

// A ping that the caller's deadline cuts short is not the engine's failure: it was answering,
// only late. The negotiation stays pending and the next request pings again; a ping cut by the
// request's own time bound still ends it as having had no answer.
TEST_P(MetricsEngineClient, PingCutByTheDeadlineIsPingedAgain) {
  Start("1.41");
  engine_->SetFault(Route::kPing, std::move(Fault::NoAnswer()).Times(1));
  const auto soon = [] {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  };
  auto cut = client_->Get(kList, {}, soon());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "Cannot connect to the Docker daemon at " +
                                       engine_->DockerHost() + ". Is the docker daemon running?");
  EXPECT_EQ(client_->SettledApiVersion(), "");
  EXPECT_EQ(engine_->ListRequests(), 0);
  ASSERT_TRUE(client_->Get(kList, {}, soon()));
  EXPECT_EQ(client_->SettledApiVersion(), "1.41");
  EXPECT_EQ(engine_->LastRequest().target, std::string("/v1.41") + kList);
  EXPECT_EQ(engine_->Pings(), 2);

  Start("1.41", {}, {.request_timeout = std::chrono::milliseconds(200)});
  engine_->SetFault(Route::kPing, std::move(Fault::NoAnswer()).Times(1));
  EXPECT_FALSE(
      client_->Get(kList, {}, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(client_->SettledApiVersion(), "1.24");
  ASSERT_TRUE(client_->Get(kList));
  EXPECT_EQ(engine_->LastRequest().target, std::string("/v1.24") + kList);
  EXPECT_EQ(engine_->Pings(), 1);
}

// The engine's kind comes from its own replies, once: the ping's, or with a fixed version the
// first reply carrying an "Api-Version".
TEST_P(MetricsEngineClient, TellsPodmanFromDocker) {
  struct Case {
    std::string name;
    bool podman;
    std::map<std::string, std::string> vars;
    EngineKind kind;
  };
  const std::vector<Case> cases = {
      {"docker", false, {}, EngineKind::kDocker},
      {"podman", true, {}, EngineKind::kPodman},
      {"podman, version fixed", true, {{"DOCKER_API_VERSION", "1.41"}}, EngineKind::kPodman},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.reset();
    engine_.reset();
    engine_ = StartEngine(GetParam(), dir_, {.podman_style = c.podman});
    ASSERT_TRUE(engine_);
    std::map<std::string, std::string> vars = c.vars;
    vars["DOCKER_HOST"] = engine_->DockerHost();
    client_ = ClientFor(vars);
    ASSERT_TRUE(client_);
    EXPECT_EQ(client_->Kind(), EngineKind::kUnknown);
    ASSERT_TRUE(client_->Get(kList));
    EXPECT_EQ(client_->Kind(), c.kind);
  }
  // An answer without "Api-Version" is no engine's: it says nothing.
  Start("1.41", {{"DOCKER_API_VERSION", "1.41"}});
  engine_->SetFault(Route::kList, Fault::Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]"));
  ASSERT_TRUE(client_->Get(kList));
  EXPECT_EQ(client_->Kind(), EngineKind::kUnknown);
}

TEST_P(MetricsEngineClient, TwoFirstRequestsTogetherPingOnce) {
  Start("1.41");
  engine_->SetFault(Route::kPing, Fault::Delay(std::chrono::milliseconds(200)));
  std::vector<std::thread> passes;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 2; ++i) {
    passes.emplace_back([&] {
      if (client_->Get(kList)) ++succeeded;
    });
  }
  for (auto& t : passes) t.join();
  EXPECT_EQ(succeeded, 2);
  EXPECT_EQ(engine_->Pings(), 1);
  for (const auto& request : engine_->Requests()) {
    if (request.method == "GET") {
      EXPECT_EQ(request.target, "/v1.41/containers/json");
    }
  }
}

TEST_P(MetricsEngineClient, ReusesOneConnectionAndSendsNoHeadersOfItsOwn) {
  Start("1.41");
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client_->Get(StatsPath(i % 3), "stream=0"));
  EXPECT_EQ(engine_->Connections(), 1);
  enginesim::RecordedRequest last = engine_->LastRequest();
  std::vector<std::string> names;
  for (const auto& [name, value] : last.headers) names.push_back(name);
  // The User-Agent is the HTTP library's own default; no compression is asked for.
  EXPECT_THAT(names, ElementsAre("Host", "User-Agent", "Accept"));
  EXPECT_THAT(last.Header("User-Agent"), StartsWith("Boost.Beast/"));
  if (GetParam() == Transport::kUnix) {
    EXPECT_EQ(last.Header("Host"), "docker");
  } else {
    EXPECT_EQ(last.Header("Host"), "127.0.0.1:" + std::to_string(engine_->Port()));
  }
}

TEST_P(MetricsEngineClient, ErrorReplies) {
  Start("1.41", {{"DOCKER_API_VERSION", "1.41"}});
  const std::string id = engine_->Containers()[0].id;
  const std::string url_prefix = GetParam() == Transport::kUnix
                                     ? "http://docker"
                                     : "http://127.0.0.1:" + std::to_string(engine_->Port());
  struct Case {
    std::string name;
    Fault fault;
    std::string message;  // exact, or a prefix when it ends with "…"
  };
  const std::vector<Case> cases = {
      {"vanished container", Fault::NotFound(),
       "Error response from daemon: No such container: " + id},
      {"text error", Fault::Status(500, "  boom\n", "text/plain"),
       "Error response from daemon: boom"},
      {"JSON error", Fault::Status(409, R"({"message":"conflict "})"),
       "Error response from daemon: conflict"},
      {"undecodable JSON error", Fault::Status(500, "{"), "Error reading JSON: …"},
      {"empty error body", Fault::Status(503, ""),
       "request returned Service Unavailable for API route and version " + url_prefix +
           "/v1.41/containers/" + id +
           "/stats?stream=0, check if the server supports the "
           "requested API version"},
      {"error body at the limit", Fault::Status(500, std::string(1048576, 'x'), "text/plain"),
       "request returned Internal Server Error with a message (> 1048576 bytes) for API route "
       "and version " +
           url_prefix + "/v1.41/containers/" + id +
           "/stats?stream=0, check if the "
           "server supports the requested API version"},
      {"error body under the limit", Fault::Status(500, std::string(1048575, 'x'), "text/plain"),
       "Error response from daemon: xxx…"},
      {"redirect taken as the reply", Fault::Status(302, "{}"), "(no error)"},
      {"closed without answer", Fault::CloseWithoutAnswer(), "error during connect: …"},
      {"not HTTP", Fault::Raw("\x15\x03\x01\x00\x02\x02\x46"),
       "…\n* Are you trying to connect to a TLS-enabled daemon without TLS?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine_->ClearFaults();
    engine_->SetFault(Route::kStats, Fault(c.fault));
    std::string message = ErrorOf(StatsPath(0), "stream=0");
    if (c.message.starts_with("…")) {
      EXPECT_TRUE(message.ends_with(c.message.substr(3))) << message;
    } else if (c.message.ends_with("…")) {
      EXPECT_THAT(message, StartsWith(c.message.substr(0, c.message.size() - 3)));
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
  // The client keeps working after every one of them.
  engine_->ClearFaults();
  EXPECT_TRUE(client_->Get(StatsPath(0), "stream=0"));
}

TEST_P(MetricsEngineClient, RecordedRepliesReplayed) {
  Start("1.41", {{"DOCKER_API_VERSION", "1.41"}});
  struct Case {
    std::string file;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"docker-20.10/28-stats-unknown-id-v1.41.http",
       "Error response from daemon: No such container: "
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"},
      {"docker-20.10/16-stats-bw-peer-1-v1.44.http",
       "Error response from daemon: client version 1.44 is too new. Maximum supported API "
       "version is 1.41"},
      {"docker-20.10/46-plain-http-to-tls-port.http",
       "Error response from daemon: Client sent an HTTP request to an HTTPS server."},
      {"docker-20.10/15-stats-bw-peer-1-v1.41.http", "(no error)"},
      // podman: chunked body, no Content-Type.
      {"podman-4.3/14-stats-bw-peer-1-v1.41.http", "(no error)"},
      {"podman-4.3/22-stats-created-not-running-v1.41.http", "(no error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto replay = Fault::ReplayFile(metrics_test::EngineSamplePath(c.file));
    ASSERT_TRUE(replay) << replay.error().message();
    engine_->ClearFaults();
    engine_->SetFault(Route::kStats, std::move(*replay).Times(1));
    EXPECT_EQ(ErrorOf(StatsPath(0), "stream=0"), c.message);
  }
  auto replay =
      Fault::ReplayFile(metrics_test::EngineSamplePath("podman-4.3/14-stats-bw-peer-1-v1.41.http"));
  engine_->SetFault(Route::kStats, std::move(*replay).Times(1));
  auto body = client_->Get(StatsPath(0), "stream=0");
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, metrics_test::EngineSample("podman-4.3/14-stats-bw-peer-1-v1.41.body"));
}

TEST_P(MetricsEngineClient, RequestTimeBound) {
  Start("1.41", {{"DOCKER_API_VERSION", "1.41"}},
        {.request_timeout = std::chrono::milliseconds(300)});
  engine_->SetFault(Route::kStats, std::move(Fault::NoAnswer()).Times(1));
  EXPECT_EQ(ErrorOf(StatsPath(0), "stream=0"), "Cannot connect to the Docker daemon at " +
                                                   engine_->DockerHost() +
                                                   ". Is the docker daemon running?");
  EXPECT_TRUE(client_->Get(StatsPath(0), "stream=0"));
}

TEST_P(MetricsEngineClient, OverlappingRequestsUseTheirOwnConnections) {
  Start("1.41", {{"DOCKER_API_VERSION", "1.41"}});
  client_->SetMaxIdleConnections(4);
  engine_->SetFault(Route::kStats, Fault::Delay(std::chrono::milliseconds(100)));
  std::vector<std::thread> passes;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 4; ++i) {
    passes.emplace_back([&, i] {
      for (int k = 0; k < 3; ++k) {
        if (client_->Get(StatsPath(i % 3), "stream=0")) ++succeeded;
      }
    });
  }
  for (auto& t : passes) t.join();
  EXPECT_EQ(succeeded, 12);
  EXPECT_EQ(engine_->Connections(), 4);
}

TEST_P(MetricsEngineClient, DeadlineCutsTheRequestAndItsConnection) {
  Start("1.41", {{"DOCKER_API_VERSION", "1.41"}});
  ASSERT_TRUE(client_->Get(StatsPath(0), "stream=0"));
  engine_->SetFault(Route::kStats, std::move(Fault::NoAnswer()).Times(1));
  auto started = std::chrono::steady_clock::now();
  auto cut = client_->Get(StatsPath(0), "stream=0", started + std::chrono::milliseconds(300));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "Cannot connect to the Docker daemon at " +
                                       engine_->DockerHost() + ". Is the docker daemon running?");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The cut connection is not reused.
  EXPECT_TRUE(client_->Get(StatsPath(0), "stream=0",
                           std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(engine_->Connections(), 2);

  // A deadline that has passed sends nothing.
  int stats = engine_->StatsRequests();
  EXPECT_FALSE(client_->Get(StatsPath(0), "stream=0", std::chrono::steady_clock::now()));
  EXPECT_EQ(engine_->StatsRequests(), stats);
}

TEST_P(MetricsEngineClient, KeepsAtMostTheIdleConnectionsAskedFor) {
  Start("1.41", {{"DOCKER_API_VERSION", "1.41"}});
  engine_->SetFault(Route::kStats, Fault::Delay(std::chrono::milliseconds(200)));
  auto four_at_once = [&] {
    std::vector<std::thread> passes;
    for (int i = 0; i < 4; ++i)
      passes.emplace_back([&] { client_->Get(StatsPath(0), "stream=0"); });
    for (auto& t : passes) t.join();
  };
  four_at_once();
  ASSERT_EQ(engine_->Connections(), 4);
  client_->SetMaxIdleConnections(1);
  four_at_once();
  EXPECT_EQ(engine_->Connections(), 7);  // one idle connection was kept and reused
}

INSTANTIATE_TEST_SUITE_P(Transports, MetricsEngineClient,
                         ::testing::Values(Transport::kUnix, Transport::kTcp),
                         metrics_test::TransportName);

TEST(MetricsEngineClientTcp, BasePathAheadOfEveryPath) {
  testing_support::TempDir dir;
  auto engine = StartEngine(Transport::kTcp, dir);
  ASSERT_TRUE(engine);
  auto client = ClientFor({{"DOCKER_HOST", engine->DockerHost() + "/base/"}});
  ASSERT_TRUE(client);
  client->Get(kList);
  // The simulator does not know the base path: the pings fail and 1.24 is used.
  EXPECT_THAT(engine->RequestLines(), ElementsAre("HEAD /base/_ping", "GET /base/_ping",
                                                  "GET /base/v1.24/containers/json"));
}

TEST(MetricsEngineClientTcp, ProxyFromTheEnvironment) {
  testing_support::TempDir dir;
  auto proxy = StartEngine(Transport::kTcp, dir);
  ASSERT_TRUE(proxy);
  std::string proxy_address = "127.0.0.1:" + std::to_string(proxy->Port());
  for (const char* variable : {"HTTP_PROXY", "http_proxy"}) {
    SCOPED_TRACE(variable);
    proxy->ResetCounters();
    auto client = ClientFor({{"DOCKER_HOST", "tcp://engine.test:2375"},
                             {"DOCKER_API_VERSION", "1.41"},
                             {variable, proxy_address}});
    ASSERT_TRUE(client);
    client->Get(kList);
    EXPECT_THAT(proxy->RequestLines(),
                ElementsAre("GET http://engine.test:2375/v1.41/containers/json"));
  }
}

TEST(MetricsProxy, Selection) {
  auto env = metrics_test::EnvOf({{"HTTP_PROXY", "proxy:3128"},
                                  {"http_proxy", "lower:1"},
                                  {"https_proxy", "https://secure:443"},
                                  {"no_proxy", ".internal"}});
  EXPECT_EQ(ProxyFor(env, "http", "engine").proxy, "http://proxy:3128");
  EXPECT_EQ(ProxyFor(env, "https", "engine").proxy, "https://secure:443");
  EXPECT_EQ(ProxyFor(env, "http", "engine").no_proxy, ".internal");
  for (const char* loopback : {"localhost", "127.0.0.1", "127.1.2.3", "[::1]"}) {
    EXPECT_EQ(ProxyFor(env, "http", loopback).proxy, "") << loopback;
  }
  EXPECT_EQ(ProxyFor(metrics_test::EnvOf({}), "http", "engine").proxy, "");
  EXPECT_EQ(ProxyFor(env, "http", "engine.internal").proxy, "");
}

TEST(MetricsProxy, NoProxyEntries) {
  struct Case {
    std::string no_proxy;
    std::string host;
    bool direct;
  };
  const std::vector<Case> cases = {
      {"*", "anything", true},
      {"engine", "engine", true},
      {"example.com", "docker.example.com", true},
      {".example.com", "docker.example.com", true},
      {"*.example.com", "example.com", true},
      {"EXAMPLE.com", "docker.example.COM", true},
      {"example.com", "badexample.com", false},
      {"a, b:2375 ,10.0.0.1", "b", true},
      {"10.0.0.1", "10.0.0.1", true},
      {"[fd00::1]:2375", "[fd00::1]", true},
      {"", "engine", false},
      {"other", "engine", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NoProxyMatches(c.no_proxy, c.host), c.direct) << c.no_proxy << " / " << c.host;
  }
}

TEST(MetricsProxy, ProxyUrls) {
  struct Case {
    std::string url;
    std::string host_port;  // "" for refused
  };
  const std::vector<Case> cases = {
      {"http://proxy:3128", "proxy 3128"},
      {"http://user:secret@proxy:3128/", "proxy 3128"},
      {"http://proxy", "proxy 1080"},
      {"HTTP://[fd00::1]:8080", "fd00::1 8080"},
      {"https://secure:443", ""},
      {"socks5://proxy:1080", ""},
      {"http://:3128", ""},
  };
  for (const Case& c : cases) {
    auto endpoint = ParseProxyUrl(c.url);
    EXPECT_EQ(endpoint ? endpoint->host + " " + endpoint->port : "", c.host_port) << c.url;
  }
}

// The message of a list request made by a child process running as an unprivileged user.
std::string ListErrorAsNobody(const std::string& docker_host) {
  return testing_support::TextAsNobody([&]() -> std::string {
    auto client =
        EngineClient::FromEnvironment(metrics_test::EnvOf({{"DOCKER_HOST", docker_host}}));
    auto reply = (*client)->Get(kList);
    return reply ? "(no error)" : reply.error().message();
  });
}

TEST(MetricsEngineClientUnix, PermissionDeniedOnTheSocket) {
  testing_support::TempDir dir;
  auto engine = StartEngine(Transport::kUnix, dir);
  ASSERT_TRUE(engine);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.File("engine.sock").c_str(), 0600), 0);
  std::string message = ListErrorAsNobody(engine->DockerHost());
  EXPECT_EQ(message, "permission denied while trying to connect to the Docker daemon socket at " +
                         engine->DockerHost() +
                         ": Get \"http://docker/v1.24/containers/json\": dial unix " +
                         dir.File("engine.sock") + ": connect: permission denied");
}

}  // namespace
}  // namespace metrics::engine
