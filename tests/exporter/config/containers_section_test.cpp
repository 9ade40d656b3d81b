// The `containers` section, read from the file's text: every key, and every item of its lists,
// checked on its own.
#include "exporter/containers_section.h"

#include <gtest/gtest.h>

#include <functional>

#include "exporter/config_decode.h"
#include "exporter/engine_section.h"
#include "pkg/utils/format.h"

namespace exporter {
namespace {

using metrics::ContainerRule;
using metrics::ContainersConfig;
using metrics::Group;
using Kind = ContainerRule::Kind;

struct Case {
  std::string_view name;
  std::string_view yaml;
  std::function<void(ContainersConfig&)> change;  // applied to the defaults: the expected record
  std::vector<KeyProblem> problems = {};
};

void Unchanged(ContainersConfig&) {}

void Add(ContainersConfig& c, std::initializer_list<Group> groups) {
  for (Group g : groups) c.Families.set(static_cast<size_t>(g));
}

TEST(ExporterContainersSection, KeysDefaultsAndRefusedValues) {
  const Case cases[] = {
      {"no section", "port: 9200\nengine:\n  stats_concurrency: 2\n", Unchanged},
      {"every key",
       "containers:\n  families: [cpu, memory, info, lifecycle]\n"
       "  labels: [com.docker.compose.project, com.docker.compose.service]\n"
       "  labels_on_all: yes\n  include: [\"name=web-*\", \"label=tier=db\"]\n"
       "  exclude:\n    - image=busybox*\n",
       [](ContainersConfig& c) {
         Add(c, {Group::kCpu, Group::kMemory, Group::kInfo, Group::kLifecycle});
         c.Labels = {"com.docker.compose.project", "com.docker.compose.service"};
         c.LabelsOnAll = true;
         c.Filter.include = {{Kind::kName, "web-*", {}, {}}, {Kind::kLabel, {}, "tier", "db"}};
         c.Filter.exclude = {{Kind::kImage, "busybox*", {}, {}}};
       }},
      {"an unknown group is skipped, the others apply",
       "containers:\n  families: [cpu, gpu, state]\n",
       [](ContainersConfig& c) {
         Add(c, {Group::kCpu, Group::kState});
       },
       {{"families",
         "\"gpu\" is no group (the groups: cpu, throttling, memory, pids, blkio, info, "
         "lifecycle, state, kernel, events)",
         ""}}},
      {"unreadable rules are dropped with their text",
       "containers:\n  include: [web, \"name=ok\", \"name=[x\"]\n  exclude: [\"id=1\"]\n",
       [](ContainersConfig& c) {
         c.Filter.include = {{Kind::kName, "ok", {}, {}}};
       },
       {{"include",
         "rule \"web\": no \"=\" (a rule is name=GLOB, image=GLOB, label=KEY or label=KEY=VALUE)",
         ""},
        {"include",
         "rule \"name=[x\": the set at byte 1 has no closing \"]\" (a rule is name=GLOB, "
         "image=GLOB, label=KEY or label=KEY=VALUE)",
         ""},
        {"exclude",
         "rule \"id=1\": unknown field \"id\" (a rule is name=GLOB, image=GLOB, label=KEY or "
         "label=KEY=VALUE)",
         ""}}},
      {"labels whose names would clash, and an empty key",
       "containers:\n  labels: [a.b, a_b, '', c]\n",
       [](ContainersConfig& c) {
         c.Labels = {"a.b", "c"};
       },
       {{"labels", "\"a_b\" gives the label name label_a_b, as \"a.b\" does", ""},
        {"labels", "an empty label key", ""}}},
      {"a value that is no list keeps the default, the other keys apply",
       "containers:\n  families: cpu\n  labels_on_all: maybe\n  labels: [x]\n",
       [](ContainersConfig& c) { c.Labels = {"x"}; },
       {{"families", "line 2: cannot unmarshal !!str `cpu` into []string", ""},
        {"labels_on_all", "line 3: cannot unmarshal !!str `maybe` into bool", "false"}}},
      {"an item that is no text is left out",
       "containers:\n  families: [cpu, {memory: 1}]\n",
       [](ContainersConfig& c) { Add(c, {Group::kCpu}); },
       {{"families", "line 2: cannot unmarshal !!map into string", ""}}},
      {"the events' retention", "containers:\n  families: [events]\n  events_retention: 90s\n",
       [](ContainersConfig& c) {
         Add(c, {Group::kEvents});
         c.EventsRetention = {90 * utils::Duration::kSecond};
       }},
      {"a retention under a second, over a week or no duration keeps 15 minutes",
       "containers:\n  events_retention: 500ms\n",
       Unchanged,
       {{"events_retention", "500ms is not a duration from 1s to 168h0m0s", "15m0s"}}},
      {"a retention over a week",
       "containers:\n  events_retention: 169h\n",
       Unchanged,
       {{"events_retention", "169h0m0s is not a duration from 1s to 168h0m0s", "15m0s"}}},
      {"a retention that is no duration",
       "containers:\n  events_retention: soon\n",
       Unchanged,
       {{"events_retention", "line 2: cannot unmarshal !!str `soon` into duration", "15m0s"}}},
      {"empty and null lists", "containers:\n  families: []\n  include: ~\n", Unchanged},
      {"null section", "containers:\n", Unchanged},
      {"section is no mapping",
       "containers: [cpu]\n",
       Unchanged,
       {{"containers", "line 1: cannot unmarshal !!seq into exporter.ContainersConfig",
         "the defaults of every key"}}},
      {"syntax error: left to the other readings", "containers: [\n", Unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContainersConfig got;
    std::vector<KeyProblem> problems = ReadContainersSection(c.yaml, got);
    ContainersConfig want;
    c.change(want);
    EXPECT_EQ(got, want);
    EXPECT_EQ(problems, c.problems);
  }
}

// A list of any length costs a few lines: its first refused items each have one, the others
// one line together, and the items past the bound on a list one more; the rest is taken. The
// same list under an alias in another key costs that key the same.
TEST(ExporterContainersSection, LongListsAreBoundedAndCostAFewLines) {
  std::string yaml = "containers:\n  labels: &long ['', '', '', '', ''";
  std::vector<std::string> kept;
  for (int i = 0; i < 1200; ++i) {
    std::string key = utils::Sprintf("k%d", i);
    yaml.append(", ").append(key);
    if (i < 995) kept.push_back(key);
  }
  yaml += "]\n  exclude: *long\n";
  ContainersConfig got;
  std::vector<KeyProblem> problems = ReadContainersSection(yaml, got);
  EXPECT_EQ(got.Labels, kept);
  EXPECT_TRUE(got.Filter.exclude.empty());
  const std::vector<KeyProblem> per_key = {
      {"labels", "an empty label key", ""},
      {"labels", "an empty label key", ""},
      {"labels", "an empty label key", ""},
      {"labels", "2 more refused items", ""},
      {"labels", "205 items past the first 1000", ""},
  };
  ASSERT_EQ(problems.size(), 2 * per_key.size());
  EXPECT_EQ(std::vector<KeyProblem>(problems.begin(), problems.begin() + 5), per_key);
  EXPECT_EQ(problems[8].reason, "997 more refused items");
  EXPECT_EQ(problems[9].reason, "205 items past the first 1000");
}

// The other readings, the engine section's among them, ignore the section, and it ignores
// theirs.
TEST(ExporterContainersSection, OtherReadingsIgnoreIt) {
  constexpr std::string_view kText =
      "containers:\n  families: [nope]\n  port: 1\nengine:\n  self_metrics: yes\n";
  Config config = DefaultConfig();
  EXPECT_EQ(ParseConfig(kText, config).message(), "");
  EXPECT_EQ(config, DefaultConfig());
  EngineSection engine;
  EXPECT_TRUE(ReadEngineSection(kText, engine).empty());
  EXPECT_EQ(engine.Containers, ContainersConfig{});
  ContainersConfig containers;
  EXPECT_EQ(ReadContainersSection(kText, containers).size(), 1u);
  EXPECT_EQ(containers, ContainersConfig{});
}

}  // namespace
}  // namespace exporter
