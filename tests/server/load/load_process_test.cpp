// The real program under outside load: no thread to spare, no descriptor to spare, a burst of
// scrapes. It must answer what it can, say what it cannot, never spin, and keep nothing after.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/server.h"
#include "support/http_client.h"
#include "support/proc_stats.h"
#include "support/process.h"
#include "support/raw_connection.h"
#include "support/running_program.h"
#include "support/text_count.h"
#include "tools/engine-sim/simulator.h"

namespace {

using namespace std::chrono_literals;
using testing_support::RawConnection;

// The program scraping a simulated engine; its exit status must be 0 at the end.
class Exporter {
 public:
  struct Setup {
    uid_t user = 0;
    std::vector<std::pair<int, rlim_t>> limits{};
    enginesim::Options engine{};
    std::string config{};  // more lines of the configuration file
  };

  explicit Exporter(const Setup& setup) {
    if (setup.user != 0) dir_.GiveTo(setup.user);
    auto engine = enginesim::Simulator::StartUnix(dir_.File("engine.sock"), setup.engine);
    EXPECT_TRUE(engine.ok()) << engine.error().message();
    if (engine.ok()) engine_ = std::move(engine.value());
    if (setup.user != 0) ::chmod(dir_.File("engine.sock").c_str(), 0666);
    program_ = std::make_unique<testing_support::RunningProgram>(testing_support::ProgramSetup{
        .docker_host = engine_ ? engine_->DockerHost() : "unix:///nonexistent",
        .config = setup.config,
        .user = setup.user,
        .limits = setup.limits});
  }
  ~Exporter() { EXPECT_EQ(program_->Stop(), 0) << program_->Stderr(); }

  bool Serving() { return program_->Serving(); }
  // The status of one GET of `target`, 0 when the request failed (as it may, under load).
  int Status(const std::string& target) {
    auto reply = testing_support::Get(port(), target);
    return reply.ok() ? reply->status : 0;
  }
  testing_support::HttpReply Fetch(const std::string& target) { return program_->Fetch(target); }
  // How many lines of the log hold `text`.
  int LogLines(const std::string& text) const {
    return static_cast<int>(testing_support::CountOf(program_->log(), text));
  }
  std::string log() const { return program_->log(); }
  pid_t pid() const { return program_->pid(); }
  unsigned short port() const { return program_->port(); }
  enginesim::Simulator& engine() { return *engine_; }

 private:
  testing_support::TempDir dir_;  // the engine's socket
  std::unique_ptr<enginesim::Simulator> engine_;
  std::unique_ptr<testing_support::RunningProgram> program_;
};

// Polls `condition` every 20 ms for up to `timeout`.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// With no thread to be had, scrapes get a 503 that says why, one log line tells the episode,
// the health check, the page and the icon go on, and scrapes work again once threads do.
TEST(LoadProcess, NoThreadForAScrapeIsA503NotACrash) {
  constexpr int kLimit = 30;
  // The process limit counts every task of a user, so the program runs as a user of its own:
  // no other process, of this test run or of another beside it, can change the count.
  const testing_support::UnusedUser user;
  ASSERT_NE(user.uid(), 0u) << "no unused user id";
  Exporter exporter({.user = user.uid(), .limits = {{RLIMIT_NPROC, kLimit}}});
  ASSERT_TRUE(exporter.Serving());
  ASSERT_EQ(exporter.Status("/metrics"), 200);
  pid_t pid = exporter.pid();
  std::this_thread::sleep_for(200ms);  // the scrape's thread ends
  int idle = testing_support::ThreadCount(pid);
  {
    // Other tasks of the same user take every place left.
    auto sleepers = testing_support::SleepersOf(user.uid(), kLimit - idle);
    ASSERT_EQ(static_cast<int>(sleepers.size()), kLimit - idle);
    for (int i = 0; i < 3; ++i) {
      auto reply = exporter.Fetch("/metrics");
      EXPECT_EQ(reply.status, 503);
      EXPECT_EQ(reply.body, std::string(http::kNoThreadText) + "\n");
      EXPECT_EQ(reply.Header("content-type"), "text/plain; charset=utf-8");
    }
    for (const char* path : {"/healthz", "/", "/favicon.ico"}) {
      EXPECT_EQ(exporter.Status(path), 200) << path;
    }
  }
  EXPECT_EQ(exporter.Status("/metrics"), 200);
  EXPECT_EQ(exporter.LogLines("cannot start a thread for a request: "), 1) << exporter.log();
}

// A header field of 64 KiB or more, wherever it sits, gets 431 on a connection that closes
// after it; the program goes on serving.
TEST(LoadProcess, HeaderFieldsOf64KiBGet431AndTheProgramServesOn) {
  Exporter exporter({});
  ASSERT_TRUE(exporter.Serving());
  const std::string field(70000, 'f');
  const std::string chunked =
      "POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n";
  const std::pair<const char*, std::string> requests[] = {
      {"value", "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Long: " + field + "\r\n\r\n"},
      {"name", "GET /metrics HTTP/1.1\r\nHost: x\r\n" + field + ": v\r\n\r\n"},
      {"host", "GET / HTTP/1.1\r\nHost: " + field + "\r\n\r\n"},
      {"trailer", chunked + "X-Trailer: " + field + "\r\n\r\n"},
  };
  for (const auto& [name, request] : requests) {
    RawConnection conn(exporter.port());
    ASSERT_TRUE(conn.Send(request)) << name;
    std::string reply = conn.ReadUntil("\r\n\r\n");
    EXPECT_EQ(reply.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u)
        << name << ": " << reply;
    EXPECT_TRUE(conn.ClosedByPeerWithin(5s)) << name;
    EXPECT_EQ(exporter.Status("/healthz"), 200) << name;
  }
  EXPECT_EQ(exporter.Status("/metrics"), 200);
}

// Holds `count` connections that send `first_bytes` and nothing more, checks the program stays
// near idle meanwhile, then lets them go and checks the health check answers again soon.
void HoldConnectionsThenRelease(Exporter& exporter, int count, const std::string& first_bytes) {
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < count; ++i) {
    held.push_back(std::make_unique<RawConnection>(exporter.port()));
    held.back()->Send(first_bytes);
  }
  std::this_thread::sleep_for(300ms);
  double before = testing_support::CpuSeconds(exporter.pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(testing_support::CpuSeconds(exporter.pid()) - before, 0.25) << "busy while held";
  held.clear();
  auto released = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return exporter.Status("/healthz") == 200; }, 10s));
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - released);
  std::cout << "health check answered " << wait.count() << " ms after the release\n";
  EXPECT_EQ(exporter.Status("/metrics"), 200);
}

// Started under a low open-file limit: the program accepts connections only up to what the
// limit leaves after its reserve; while each has a request in progress, the rest wait in the
// listen queue.
TEST(LoadProcess, ConnectionsBeyondTheDescriptorLimitWaitQuietly) {
  Exporter exporter({.limits = {{RLIMIT_NOFILE, 256}}});
  ASSERT_TRUE(exporter.Serving());
  HoldConnectionsThenRelease(exporter, 400, "GET /healthz HTTP/1.1\r\n");
  EXPECT_EQ(exporter.LogLines("new connections wait"), 1) << exporter.log();
  EXPECT_EQ(exporter.LogLines("[ERROR]"), 0) << exporter.log();
}

// Connections that send nothing fill the budget, as under systemd's LimitNOFILE=1024 (960 left
// after the reserve) or at a configured cap; the longest idle make room for the health check
// and scrapes meanwhile.
TEST(LoadProcess, SilentConnectionsAtTheBudgetLetTheHealthCheckIn) {
  struct Case {
    Exporter::Setup setup;
    int connections;
    std::string report;
  };
  const Case cases[] = {
      {{.limits = {{RLIMIT_NOFILE, 1024}}}, 1000, "960 connections open"},
      // Half the limit stays for the counter files the cgroup source keeps open.
      {{.limits = {{RLIMIT_NOFILE, 1024}}, .config = "engine:\n  stats_source: cgroup\n"},
       1000,
       "448 connections open"},
      {{.config = "engine:\n  max_connections: 8\n"}, 50, "8 connections open"},
  };
  for (const Case& c : cases) {
    Exporter exporter(c.setup);
    ASSERT_TRUE(exporter.Serving());
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < c.connections; ++i) {
      held.push_back(std::make_unique<RawConnection>(exporter.port()));
    }
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(exporter.Status("/healthz"), 200) << c.report << " " << i;
      EXPECT_EQ(exporter.Status("/metrics"), 200) << c.report << " " << i;
    }
    EXPECT_EQ(exporter.LogLines(c.report), 1) << exporter.log();
    EXPECT_EQ(exporter.LogLines("closing the longest idle ones to make room"), 1) << exporter.log();
    EXPECT_EQ(exporter.LogLines("[ERROR]"), 0) << exporter.log();
  }
}

// The limit lowered while it runs, below what it has reckoned with: accept itself fails, and
// the program backs off instead of spinning.
TEST(LoadProcess, AcceptBacksOffWhenDescriptorsRunOutUnannounced) {
#if defined(__SANITIZE_ADDRESS__)
  // With no descriptor left, the sanitizer runtimes cannot open the pipe they check memory
  // through, and report a thread's start as a bad call; the plain build runs this test.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  Exporter exporter({});
  ASSERT_TRUE(exporter.Serving());
  ASSERT_EQ(exporter.Status("/metrics"), 200);
  ASSERT_TRUE(testing_support::SetLimit(exporter.pid(), RLIMIT_NOFILE, 64));
  HoldConnectionsThenRelease(exporter, 100, "");
  EXPECT_EQ(exporter.LogLines("too many open files; retrying after pauses growing up to 1s"), 1)
      << exporter.log();
}

// Sends `count` scrapes at once on connections of their own; returns how many got a 200.
int ConcurrentScrapes(unsigned short port, int count, pid_t pid, int& peak_threads) {
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (int i = 0; i < count; ++i) {
    conns.push_back(std::make_unique<RawConnection>(port));
    conns.back()->Send("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  peak_threads = testing_support::ThreadCount(pid);
  int ok = 0;
  for (auto& conn : conns) {
    std::string reply = conn->ReadToEnd();
    peak_threads = std::max(peak_threads, testing_support::ThreadCount(pid));
    ok += reply.rfind("HTTP/1.1 200 ", 0) == 0 ? 1 : 0;
  }
  return ok;
}

// After a burst of concurrent scrapes the threads and the client connections are all gone.
// BW_BURST_SCRAPES sets the burst (200 by default).
TEST(LoadProcess, ABurstOfScrapesLeavesNothingBehind) {
  const char* env = std::getenv("BW_BURST_SCRAPES");
  int burst = env != nullptr ? std::atoi(env) : 200;
  Exporter exporter({.engine = {.containers = 20}});
  ASSERT_TRUE(exporter.Serving());
  ASSERT_EQ(exporter.Status("/metrics"), 200);
  pid_t pid = exporter.pid();
  int idle_threads = testing_support::ThreadCount(pid);
  int idle_descriptors = testing_support::DescriptorCount(pid);
  int engine_connections = exporter.engine().Connections();

  int peak_threads = 0;
  EXPECT_EQ(ConcurrentScrapes(exporter.port(), burst, pid, peak_threads), burst);
  // Scrapes beyond the worker threads wait for one of them.
  EXPECT_LE(peak_threads, idle_threads + static_cast<int>(http::kMostWorkerThreads) + 4);
  EXPECT_TRUE(Eventually([&] { return testing_support::ThreadCount(pid) <= idle_threads; }, 10s))
      << testing_support::ThreadCount(pid) << " threads, " << idle_threads << " before";
  // Every client connection is closed. (Engine connections may be kept for reuse.)
  EXPECT_TRUE(
      Eventually([&] { return testing_support::OpenConnectionsOnPort(exporter.port()) == 0; }, 10s))
      << testing_support::OpenConnectionsOnPort(exporter.port()) << " client connections open";
  int new_engine_connections = exporter.engine().Connections() - engine_connections;
  std::cout << burst << " scrapes: peak " << peak_threads
            << " threads; after: " << testing_support::ThreadCount(pid) << " threads ("
            << idle_threads << " before), " << testing_support::DescriptorCount(pid)
            << " descriptors (" << idle_descriptors << " before, " << new_engine_connections
            << " new engine connections)\n";
}

// A connection that asks for the page and never reads it, with a receive buffer of 4 KiB, so
// that the reply waits in the exporter rather than in the kernel.
class UnreadScrape {
 public:
  explicit UnreadScrape(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    int small = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  ~UnreadScrape() { ::close(fd_); }
  UnreadScrape(const UnreadScrape&) = delete;
  UnreadScrape& operator=(const UnreadScrape&) = delete;

 private:
  int fd_;
};

// Clients that ask for the page and never read it: the replies held for them stay within the
// configured budget, and the health check is answered throughout, also at the connection cap,
// where their stalled replies make room; once they go, a client that reads gets its page.
TEST(LoadProcess, ClientsThatNeverReadAreHeldWithinTheReplyBudget) {
  constexpr long kBudgetKiB = 32 << 10;
  constexpr int kUnread = 60;
  Exporter exporter({.engine = {.containers = 1000, .name_bytes = 400},
                     .config = "engine:\n  max_held_reply_bytes: " +
                               std::to_string(kBudgetKiB << 10) + "\n  max_connections: 30\n"});
  ASSERT_TRUE(exporter.Serving());
  auto page = exporter.Fetch("/metrics");  // from here on the size of a reply is known
  ASSERT_EQ(page.status, 200);
  ASSERT_GT(page.body.size(), size_t{6} << 20) << "more than the socket buffers take";
  const pid_t pid = exporter.pid();
  const long idle = testing_support::ResidentKiB(pid);
  long peak = idle;
  auto slowest = std::chrono::steady_clock::duration::zero();
  auto probe = [&] {
    auto start = std::chrono::steady_clock::now();
    auto health = testing_support::Fetch(
        exporter.port(), {.target = "/healthz", .timeout = http::kWriteStallTimeout});
    slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(health.ok() && health->status == 200);
    peak = std::max(peak, testing_support::ResidentKiB(pid));
  };
  std::vector<std::unique_ptr<UnreadScrape>> unread;
  for (int i = 0; i < kUnread; ++i) {
    unread.push_back(std::make_unique<UnreadScrape>(exporter.port()));
    if (i % 5 == 4) probe();
  }
  for (int i = 0; i < 20; ++i) {
    probe();
    std::this_thread::sleep_for(100ms);
  }
  auto slowest_ms = std::chrono::duration_cast<std::chrono::milliseconds>(slowest);
  std::cout << kUnread << " unread scrapes of " << page.body.size() / 1024 << " KiB: resident "
            << idle << " KiB idle, at most " << peak << " KiB; the slowest health check took "
            << slowest_ms.count() << " ms\n";
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed memory in quarantine, so only the plain build's resident size
  // follows what the program holds.
  EXPECT_LT(peak - idle, 3 * kBudgetKiB);
#endif
  EXPECT_LT(slowest_ms, http::kWriteStallTimeout / 10) << "waited for the write stall limit";
  unread.clear();
  EXPECT_EQ(exporter.Fetch("/metrics").status, 200);
  EXPECT_EQ(exporter.LogLines("fill their budget of " + std::to_string(kBudgetKiB << 10)), 1)
      << exporter.log();
}

}  // namespace
