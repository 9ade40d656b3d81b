// The exposition meets the real thing: promtool checks what the real program serves in front of
// the engine simulator, and a real Prometheus (Debian's 2.42) scrapes it, once in the text
// format and once asking for protocol buffers first (native histograms on), and must see the
// target up with every series. Skipped where Prometheus is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <simdjson.h>

#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "support/http_client.h"
#include "support/listening_ports.h"
#include "support/process.h"
#include "support/promtool.h"
#include "support/running_program.h"
#include "tools/engine-sim/simulator.h"

namespace {

using testing_support::ChildProcess;
using testing_support::Installed;
using testing_support::ProcessSpec;
using testing_support::PromtoolCheckMetrics;
using testing_support::TempDir;

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr int kScrapes = 3;

// A child process that is asked to stop (SIGTERM) before it is killed.
class Stopped {
 public:
  explicit Stopped(ChildProcess& process) : process_(process) {}
  ~Stopped() {
    process_.Signal(SIGTERM);
    process_.Wait(std::chrono::seconds(10));
  }

 private:
  ChildProcess& process_;
};

// `name{label="value",...}` with the labels in name order, the form both sides are put in.
std::string SeriesKey(const std::string& name, const std::map<std::string, std::string>& labels) {
  std::string key = name + "{";
  for (const auto& [label, value] : labels) {
    if (key.back() != '{') key += ",";
    key += label + "=\"" + value + "\"";
  }
  return key + "}";
}

// The series of a text exposition. The values the simulator puts in labels hold no quotes,
// commas or backslashes, so a plain split reads them.
std::set<std::string> TextSeries(const std::string& page) {
  std::set<std::string> series;
  size_t at = 0;
  while (at < page.size()) {
    size_t end = page.find('\n', at);
    if (end == std::string::npos) end = page.size();
    std::string line = page.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    std::string sample = line.substr(0, line.rfind(' '));
    size_t open = sample.find('{');
    std::map<std::string, std::string> labels;
    if (open != std::string::npos) {
      std::string list = sample.substr(open + 1, sample.size() - open - 2);
      size_t pos = 0;
      while (pos < list.size()) {
        size_t eq = list.find("=\"", pos);
        size_t close = list.find('"', eq + 2);
        labels[list.substr(pos, eq - pos)] = list.substr(eq + 2, close - eq - 2);
        pos = close + 2;
      }
    }
    series.insert(SeriesKey(sample.substr(0, open), labels));
  }
  return series;
}

std::string UrlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A Prometheus server of its own, scraping one target every second.
class Prometheus {
 public:
  Prometheus(unsigned short target_port, bool protobuf) {
    dir_.Write("prometheus.yml",
               "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
               "scrape_configs:\n  - job_name: brinewatch\n    static_configs:\n"
               "      - targets: [\"127.0.0.1:" +
                   std::to_string(target_port) + "\"]\n");
    ProcessSpec spec;
    spec.argv = {"/usr/bin/env", "prometheus", "--config.file=" + dir_.File("prometheus.yml"),
                 "--storage.tsdb.path=" + dir_.File("data"), "--web.listen-address=127.0.0.1:0"};
    if (protobuf) spec.argv.push_back("--enable-feature=native-histograms");
    process_ = std::make_unique<ChildProcess>(spec);
    stop_ = std::make_unique<Stopped>(*process_);
    port_ = testing_support::WaitForListeningPort(process_->pid(), kStartTimeout).value_or(0);
  }

  bool Listening() const { return port_ != 0; }
  std::string Log() const { return process_->Stderr(); }

  // The "data" member of an API answer, as JSON text; empty on failure.
  std::string Api(const std::string& target) {
    auto reply = testing_support::Get(port_, target);
    if (!reply.ok() || reply->status != 200) return "";
    simdjson::dom::element data;
    if (parser_.parse(reply->body).at_key("data").get(data) != simdjson::SUCCESS) return "";
    return simdjson::to_string(data);
  }

  // The value of the first sample of an instant query, or "" when it has none.
  std::string Value(const std::string& query) {
    std::string data = Api("/api/v1/query?query=" + UrlEncode(query));
    simdjson::dom::array result;
    if (data.empty() || parser_.parse(data).at_key("result").get(result) != simdjson::SUCCESS ||
        result.size() == 0) {
      return "";
    }
    std::string_view value;
    if (result.at(0).at_key("value").at(1).get(value) != simdjson::SUCCESS) return "";
    return std::string(value);
  }

  // The type Prometheus recorded for family `name` from the target ("counter", "gauge"), or "".
  std::string MetadataType(const std::string& name) {
    std::string data = Api("/api/v1/metadata?metric=" + UrlEncode(name));
    std::string_view type;
    if (data.empty() ||
        parser_.parse(data).at_key(name).at(0).at_key("type").get(type) != simdjson::SUCCESS) {
      return "";
    }
    return std::string(type);
  }

  // Waits until `scrapes` scrapes of the target have been recorded.
  bool WaitForScrapes(int scrapes) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string count = Value("count_over_time(up{job=\"brinewatch\"}[1h])");
      if (!count.empty() && std::stod(count) >= scrapes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }

  // The target's series, in the same form as TextSeries, without Prometheus's own labels and
  // series (job, instance; up and scrape_*).
  std::set<std::string> Series() {
    std::string data = Api("/api/v1/series?match[]=" + UrlEncode("{job=\"brinewatch\"}"));
    std::set<std::string> series;
    simdjson::dom::array entries;
    if (data.empty() || parser_.parse(data).get(entries) != simdjson::SUCCESS) return series;
    for (simdjson::dom::object entry : entries) {
      std::string name;
      std::map<std::string, std::string> labels;
      for (auto [key, value] : entry) {
        std::string text(value.get_string().value_unsafe());
        if (key == "__name__") {
          name = text;
        } else if (key != "job" && key != "instance") {
          labels[std::string(key)] = text;
        }
      }
      if (name == "up" || name.starts_with("scrape_")) continue;
      series.insert(SeriesKey(name, labels));
    }
    return series;
  }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<Stopped> stop_;
  unsigned short port_ = 0;
  simdjson::dom::parser parser_;
};

class RealPrometheus : public ::testing::Test {
 protected:
  void SetUp() override { Start(""); }

  // The exporter with `config` (more top-level keys of its configuration file) in front of
  // three simulated containers with two interfaces each.
  void Start(const std::string& config) {
    if (!Installed("prometheus") || !Installed("promtool")) {
      GTEST_SKIP() << "Prometheus is not installed (apt-get install prometheus)";
    }
    auto engine = enginesim::Simulator::StartUnix(dir_.File("engine.sock"),
                                                  {.containers = 3, .interfaces = 2});
    ASSERT_TRUE(engine) << engine.error().message();
    engine_ = std::move(*engine);
    exporter_ = std::make_unique<testing_support::RunningProgram>(
        testing_support::ProgramSetup{.docker_host = engine_->DockerHost(), .config = config});
    ASSERT_NE(exporter_->port(), 0) << exporter_->Stderr();
  }

  std::string Page() {
    auto reply = testing_support::Get(exporter_->port(), "/metrics");
    return reply.ok() ? reply->body : "";
  }

  TempDir dir_;
  std::unique_ptr<enginesim::Simulator> engine_;
  std::unique_ptr<testing_support::RunningProgram> exporter_;
};

TEST_F(RealPrometheus, PromtoolFindsNothingToSay) {
  std::string page = Page();
  ASSERT_NE(page.find("container_net_tx_packets{"), std::string::npos) << page;
  auto [status, output] = PromtoolCheckMetrics(dir_, page);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "");
}

TEST_F(RealPrometheus, ScrapesEverySeriesAsTextAndAsProtocolBuffers) {
  std::set<std::string> served = TextSeries(Page());
  // Three containers: five container families each, eight network families on two interfaces.
  ASSERT_EQ(served.size(), 3u * 5 + 3u * 2 * 8);
  for (bool protobuf : {false, true}) {
    SCOPED_TRACE(protobuf ? "protocol buffers" : "text");
    Prometheus prometheus(exporter_->port(), protobuf);
    ASSERT_TRUE(prometheus.Listening()) << prometheus.Log();
    ASSERT_TRUE(prometheus.WaitForScrapes(kScrapes)) << prometheus.Log();
    EXPECT_EQ(prometheus.Value("up{job=\"brinewatch\"}"), "1") << prometheus.Log();
    EXPECT_EQ(prometheus.Series(), served);
  }
}

// Every group of the containers section: the counters are counters for Prometheus whichever
// format it scrapes, and promtool finds nothing to say of their names, types or help.
class RealPrometheusEveryGroup : public RealPrometheus {
 protected:
  void SetUp() override {
    Start(
        "containers:\n  families: [cpu, throttling, memory, pids, blkio, info, lifecycle, "
        "state]\n");
  }
};

TEST_F(RealPrometheusEveryGroup, CountersAreCountersInTextAndProtocolBuffers) {
  std::string page = Page();
  ASSERT_NE(page.find("container_restarts_total{"), std::string::npos) << page;
  auto [status, output] = PromtoolCheckMetrics(dir_, page);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "");
  std::set<std::string> served = TextSeries(page);
  for (bool protobuf : {false, true}) {
    SCOPED_TRACE(protobuf ? "protocol buffers" : "text");
    Prometheus prometheus(exporter_->port(), protobuf);
    ASSERT_TRUE(prometheus.Listening()) << prometheus.Log();
    ASSERT_TRUE(prometheus.WaitForScrapes(kScrapes)) << prometheus.Log();
    EXPECT_EQ(prometheus.Series(), served);
    for (const char* counter : {"container_cpu_usage_seconds_total", "container_restarts_total",
                                "container_blkio_read_bytes_total"}) {
      EXPECT_EQ(prometheus.MetadataType(counter), "counter") << counter;
    }
    EXPECT_EQ(prometheus.MetadataType("container_info"), "gauge");
  }
}

}  // namespace
