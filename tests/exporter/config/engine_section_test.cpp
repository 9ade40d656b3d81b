// The `engine` section, read from the file's text: every key checked on its own.
#include "exporter/engine_section.h"

#include <gtest/gtest.h>

#include <functional>

#include "exporter/config_decode.h"

namespace exporter {
namespace {

using utils::Duration;

struct Case {
  std::string_view name;
  std::string_view yaml;
  std::function<void(EngineSection&)> change;  // applied to the defaults: the expected record
  std::vector<EngineKeyProblem> problems = {};
};

void Unchanged(EngineSection&) {}

TEST(ExporterEngineSection, KeysDefaultsAndRefusedValues) {
  const Case cases[] = {
      {"no section", "port: 9200\nlog:\n  level: info\n", Unchanged},
      {"every key",
       "engine:\n  stats_concurrency: 8\n  request_timeout: 1m30s\n  self_metrics: yes\n"
       "  max_concurrent_scrapes: 4\n  coalesce_scrapes: true\n  max_connections: 100\n"
       "  max_held_reply_bytes: 67108864\n"
       "  stats_pipeline: 16\n",
       [](EngineSection& c) {
         c.StatsConcurrency = 8;
         c.StatsPipeline = 16;
         c.RequestTimeout = Duration{90 * Duration::kSecond};
         c.SelfMetrics = true;
         c.MaxConcurrentScrapes = 4;
         c.MaxConnections = 100;
         c.MaxHeldReplyBytes = 64 << 20;
         c.CoalesceScrapes = true;
       }},
      {"bounds accepted",
       "engine:\n  stats_concurrency: 256\n  request_timeout: 1ms\n  max_concurrent_scrapes: 0\n"
       "  stats_pipeline: 64\n",
       [](EngineSection& c) {
         c.StatsConcurrency = 256;
         c.StatsPipeline = 64;
         c.RequestTimeout = Duration{Duration::kMillisecond};
       }},
      {"out of range, the others still apply",
       "engine:\n  stats_concurrency: 0\n  self_metrics: true\n",
       [](EngineSection& c) { c.SelfMetrics = true; },
       {{"stats_concurrency", "0 is not an integer from 1 to 256", "1"}}},
      {"above the range",
       "engine:\n  stats_concurrency: 257\n  stats_pipeline: 65\n",
       Unchanged,
       {{"stats_concurrency", "257 is not an integer from 1 to 256", "1"},
        {"stats_pipeline", "65 is not an integer from 1 to 64", "1"}}},
      {"wrong types, each named",
       "engine:\n  stats_concurrency: eight\n  request_timeout: 7d\n  self_metrics: maybe\n"
       "  max_concurrent_scrapes: -1\n  coalesce_scrapes: twice\n  max_connections: -5\n"
       "  max_held_reply_bytes: lots\n",
       Unchanged,
       {{"stats_concurrency", "line 2: cannot unmarshal !!str `eight` into int64", "1"},
        {"request_timeout", "line 3: cannot unmarshal !!str `7d` into duration", "30s"},
        {"self_metrics", "line 4: cannot unmarshal !!str `maybe` into bool", "false"},
        {"max_concurrent_scrapes", "-1 is not an integer of at least 0", "0"},
        {"coalesce_scrapes", "line 6: cannot unmarshal !!str `twice` into bool", "false"},
        {"max_connections", "-5 is not an integer of at least 0", "0"},
        {"max_held_reply_bytes", "line 8: cannot unmarshal !!str `lots` into int64", "0"}}},
      {"a bare number counts nanoseconds",
       "engine:\n  request_timeout: 30\n",
       Unchanged,
       {{"request_timeout",
         "30ns is not a duration from 1ms to 24h0m0s (a bare number counts nanoseconds)", "30s"}}},
      {"null values",
       "engine:\n  stats_concurrency:\n  self_metrics: ~\n",
       Unchanged,
       {{"stats_concurrency", "0 is not an integer from 1 to 256", "1"}}},
      {"a later refused value puts back the default",
       "engine:\n  stats_concurrency: 4\n  stats_concurrency: 300\n",
       Unchanged,
       {{"stats_concurrency", "300 is not an integer from 1 to 256", "1"}}},
      {"one-shot answers, by YAML's booleans or auto", "engine:\n  one_shot: yes\n",
       [](EngineSection& c) { c.OneShot = metrics::OneShotStats::kOn; }},
      {"one-shot off", "engine:\n  one_shot: false\n", Unchanged},
      {"one-shot auto", "engine:\n  one_shot: auto\n",
       [](EngineSection& c) { c.OneShot = metrics::OneShotStats::kAuto; }},
      {"one-shot refused, the others still apply",
       "engine:\n  one_shot: sometimes\n  self_metrics: true\n",
       [](EngineSection& c) { c.SelfMetrics = true; },
       {{"one_shot", "\"sometimes\" is not true, false or auto", "false"}}},
      {"one-shot not a scalar",
       "engine:\n  one_shot: [auto]\n",
       Unchanged,
       {{"one_shot", "line 2: cannot unmarshal !!seq into string", "false"}}},
      {"a later one-shot value replaces the earlier",
       "engine:\n  one_shot: auto\n  one_shot: Auto\n",
       Unchanged,
       {{"one_shot", "\"Auto\" is not true, false or auto", "false"}}},
      {"the cgroup source and its roots",
       "engine:\n  stats_source: cgroup\n  cgroup_root: /host/sys/fs/cgroup\n"
       "  proc_root: /host/proc\n",
       [](EngineSection& c) {
         c.StatsSource = metrics::StatsSourceMode::kCgroup;
         c.CgroupRoot = "/host/sys/fs/cgroup";
         c.ProcRoot = "/host/proc";
       }},
      {"the source chosen per container", "engine:\n  stats_source: auto\n",
       [](EngineSection& c) { c.StatsSource = metrics::StatsSourceMode::kAuto; }},
      {"source and roots refused, each keeping its default",
       "engine:\n  stats_source: kernel\n  cgroup_root: sys/fs/cgroup\n  proc_root: \"\"\n"
       "  self_metrics: true\n",
       [](EngineSection& c) { c.SelfMetrics = true; },
       {{"stats_source", "\"kernel\" is not api, cgroup or auto", "api"},
        {"cgroup_root", "\"sys/fs/cgroup\" is not an absolute path", "/sys/fs/cgroup"},
        {"proc_root", "\"\" is not an absolute path", "/proc"}}},
      {"null section", "engine:\n", Unchanged},
      {"section is no mapping",
       "engine: 5\n",
       Unchanged,
       {{"engine", "line 1: cannot unmarshal !!int `5` into exporter.EngineConfig",
         "the defaults of every key"}}},
      {"merged from an anchor",
       "base: &b\n  stats_concurrency: 3\nengine:\n  <<: *b\n  self_metrics: on\n",
       [](EngineSection& c) {
         c.StatsConcurrency = 3;
         c.SelfMetrics = true;
       }},
      {"keys of the other records and unknown keys ignored",
       "engine:\n  port: abc\n  StatsConcurrency: 9\nport: abc\n", Unchanged},
      {"syntax error: left to the other readings", "engine: [\n", Unchanged},
      {"empty text", "", Unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSection got;
    std::vector<EngineKeyProblem> problems = ReadEngineSection(c.yaml, got);
    EngineSection want;
    c.change(want);
    EXPECT_EQ(got, want);
    EXPECT_EQ(problems, c.problems);
  }
}

// The other readings ignore the section.
TEST(ExporterEngineSection, OtherReadingsIgnoreIt) {
  constexpr std::string_view kText =
      "engine:\n  stats_concurrency: nope\n  address: 10.0.0.1\nscrape_uri: http://x\n";
  Config config = DefaultConfig();
  EXPECT_EQ(ParseConfig(kText, config).message(), "");
  EXPECT_EQ(config, DefaultConfig());
}

}  // namespace
}  // namespace exporter
