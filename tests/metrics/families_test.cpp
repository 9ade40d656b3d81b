// The one table of container families, the set a configuration serves, and the rules that
// choose the containers.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "metrics/collector_config.h"
#include "metrics/container_filter.h"
#include "metrics/families.h"
#include "metrics/family_set.h"

namespace metrics {
namespace {

class Samples : public prom::Sink {
 public:
  void Send(prom::ConstMetric metric) override { samples.push_back(std::move(metric)); }
  // "name{label=value,...} value" of every sample, in hand-over order.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (const prom::ConstMetric& s : samples) {
      std::string line = s.desc->name() + "{";
      for (size_t i = 0; i < s.label_values.size(); ++i) {
        line += (i ? "," : "") + s.desc->label_names()[i] + "=" + s.label_values[i];
      }
      std::ostringstream value;
      value << s.value;
      lines.push_back(line + "} " + value.str());
    }
    return lines;
  }
  std::vector<prom::ConstMetric> samples;
};

// The families deploy/ and the README name are the ones the table serves.
TEST(MetricsFamilies, TableMatchesTheServedFamiliesList) {
  std::ifstream in(std::string(BW_SOURCE_DIR) + "/tests/fixtures/families.txt");
  std::vector<std::string> listed{std::istream_iterator<std::string>(in), {}};
  std::vector<std::string> table;
  for (const Family& f : AllFamilies()) table.emplace_back(f.name);
  EXPECT_EQ(table, listed);
}

TEST(MetricsFamilies, NamingConventions) {
  size_t defaults = 0;
  for (const Family& f : AllFamilies()) {
    SCOPED_TRACE(f.name);
    const bool counter = f.name.ends_with("_total");
    EXPECT_EQ(f.type, counter ? prom::MetricType::kCounter : prom::MetricType::kGauge);
    if (f.group == Group::kDefault) {
      ++defaults;
      continue;
    }
    // Base units in the name of every new family.
    EXPECT_TRUE(f.name.ends_with("_seconds_total") || f.name.ends_with("_bytes_total") ||
                f.name.ends_with("_seconds") || f.name.ends_with("_bytes") || counter ||
                f.name.ends_with("_info") || f.name.ends_with("_cores") ||
                f.name == "container_pids" || f.name == "container_pids_limit" ||
                f.name == "container_oom_killed" || f.name == "container_health_status" ||
                f.name == "brinewatch_containers" || f.name == "container_last_exit_code");
    EXPECT_EQ(f.key, f.name);
    EXPECT_EQ(GroupNamed(GroupName(f.group)), f.group);
    EXPECT_NE(GroupNames().find(GroupName(f.group)), std::string_view::npos);
  }
  EXPECT_EQ(defaults, 13u);
  EXPECT_EQ(GroupNamed(""), std::nullopt);
  EXPECT_EQ(GroupNamed("CPU"), std::nullopt);
}

ContainerMetrics Record() {
  ContainerMetrics r;
  r.ID = "id1";
  r.Name = "web";
  r.CPUUsage = 0;
  r.CPUSeconds = 2.5;
  r.Image = "nginx:1.25";
  r.EngineLabels = {"shop", ""};
  r.NetworkStats["eth0"] = NetworkStats{1, 2, 3, 4, 5, 6, 7, 8};
  r.Details = ContainerDetails{1797364451.25, 2, false, "unhealthy", std::nullopt};
  return r;
}

TEST(MetricsFamilies, AGroupOffServesNoneOfItsFamilies) {
  // Samples point at their set's descriptors: each set outlives its samples.
  const FamilySet defaults;
  Samples by_default;
  defaults.Send(Record(), by_default);
  EXPECT_EQ(by_default.samples.size(), 5u + 8u);
  for (const prom::ConstMetric& s : by_default.samples) {
    EXPECT_EQ(s.type, prom::MetricType::kGauge);
    EXPECT_EQ(s.label_values.size(), s.desc->name().starts_with("container_net_") ? 3u : 2u);
  }
  EXPECT_EQ(defaults.Descriptor("container_cpu_usage_seconds_total"), nullptr);
  ASSERT_NE(defaults.Descriptor("cpuUsagePercent"), nullptr);

  ContainersConfig cpu_only;
  cpu_only.Families.set(static_cast<size_t>(Group::kCpu));
  const FamilySet cpu_set(cpu_only);
  Samples with_cpu;
  cpu_set.Send(Record(), with_cpu);
  EXPECT_EQ(with_cpu.samples.size(), 5u + 8u + 3u);
  EXPECT_EQ(with_cpu.Lines()[5],
            "container_cpu_usage_seconds_total{container_id=id1,"
            "container_name=web} 2.5");
  EXPECT_EQ(with_cpu.samples[5].type, prom::MetricType::kCounter);
}

TEST(MetricsFamilies, EngineLabelsOnInfoAndOnEverySeries) {
  ContainersConfig config;
  config.Families.set(static_cast<size_t>(Group::kInfo));
  config.Families.set(static_cast<size_t>(Group::kLifecycle));
  config.Labels = {"com.docker.compose.project", "team-ü"};
  const FamilySet info_set(config);
  Samples info_only;
  info_set.Send(Record(), info_only);
  const std::vector<std::string> lines = info_only.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "container_info{container_id=id1,container_name=web,image=nginx:1.25,"
                      "label_com_docker_compose_project=shop,label_team__=} 1"),
            lines.end());
  EXPECT_EQ(lines[0], "container_cpu_usage_percent{container_id=id1,container_name=web} 0");
  // One health series per status; no CPU limit without one.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("container_health"); }),
            3);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "container_health_status{container_id=id1,container_name=web,"
                      "status=unhealthy} 1"),
            lines.end());
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& l) { return l.starts_with("container_cpu_limit"); }),
      0);

  config.LabelsOnAll = true;
  const FamilySet on_all_set(config);
  Samples on_all;
  on_all_set.Send(Record(), on_all);
  for (const std::string& line : on_all.Lines()) {
    EXPECT_NE(line.find("label_com_docker_compose_project=shop,label_team__="), std::string::npos)
        << line;
  }
  EXPECT_EQ(on_all.samples.size(), info_only.samples.size());
}

TEST(MetricsFamilies, EngineLabelNames) {
  struct Case {
    std::string_view key, want;
  } cases[] = {
      {"com.docker.compose.project", "label_com_docker_compose_project"},
      {"maintainer", "label_maintainer"},
      {"org.opencontainers.image.version", "label_org_opencontainers_image_version"},
      {"a-b/c:d e", "label_a_b_c_d_e"},
      {"Ünïcode", "label__n_code"},  // one "_" per character, not per byte
      {"9lives", "label_9lives"},    // fine after the prefix
  };
  for (const Case& c : cases) EXPECT_EQ(EngineLabelName(c.key), c.want) << c.key;
}

TEST(MetricsFamilies, PodmanReportsNoThrottling) {
  ContainersConfig config;
  config.Families.set(static_cast<size_t>(Group::kThrottling));
  ContainerMetrics docker = Record(), podman = Record();
  podman.Source = kPodmanApi;
  const FamilySet set(config);
  Samples from_docker, from_podman;
  set.Send(docker, from_docker);
  set.Send(podman, from_podman);
  EXPECT_EQ(from_docker.samples.size(), 13u + 3u);
  EXPECT_EQ(from_podman.samples.size(), 13u);
}

TEST(MetricsFamilies, StatesCountEveryState) {
  ContainersConfig config;
  config.Families.set(static_cast<size_t>(Group::kState));
  const FamilySet set(config), defaults;
  Samples states;
  set.SendStates({3, 0, 0, 2, 1, 0}, states);
  EXPECT_EQ(
      states.Lines(),
      (std::vector<std::string>{
          "brinewatch_containers{state=running} 3", "brinewatch_containers{state=paused} 0",
          "brinewatch_containers{state=restarting} 0", "brinewatch_containers{state=exited} 2",
          "brinewatch_containers{state=created} 1", "brinewatch_containers{state=dead} 0"}));
  Samples none;
  defaults.SendStates({3, 0, 0, 2, 1, 0}, none);
  EXPECT_TRUE(none.samples.empty());
}

TEST(MetricsFamilies, RulesAsWritten) {
  using Kind = ContainerRule::Kind;
  struct Case {
    std::string_view text;
    std::optional<ContainerRule> want;  // nothing: refused
  } cases[] = {
      {"name=web-*", ContainerRule{Kind::kName, "web-*", {}, {}}},
      {"image=docker.io/library/*", ContainerRule{Kind::kImage, "docker.io/library/*", {}, {}}},
      {"label=com.docker.compose.project",
       ContainerRule{Kind::kLabel, {}, "com.docker.compose.project", {}}},
      {"label=tier=db", ContainerRule{Kind::kLabel, {}, "tier", "db"}},
      {"label=tier=", ContainerRule{Kind::kLabel, {}, "tier", ""}},
      {"label=a=b=c", ContainerRule{Kind::kLabel, {}, "a", "b=c"}},
      {"name=", ContainerRule{Kind::kName, "", {}, {}}},
      {"web", std::nullopt},
      {"Name=web", std::nullopt},
      {"id=abc", std::nullopt},
      {"label=", std::nullopt},
      {"label==x", std::nullopt},
      {"name=web-[0-9", std::nullopt},
  };
  for (const Case& c : cases) {
    utils::Result<ContainerRule> rule = ParseContainerRule(c.text);
    EXPECT_EQ(rule.ok(), c.want.has_value()) << c.text << ": " << rule.error().message();
    if (rule && c.want) {
      EXPECT_EQ(*rule, *c.want) << c.text;
    }
  }
  EXPECT_EQ(ParseContainerRule("web").error().message(),
            "no \"=\" (a rule is name=GLOB, image=GLOB, label=KEY or label=KEY=VALUE)");
}

TEST(MetricsFamilies, WhichContainersAreWatched) {
  const std::vector<ContainerSummary> containers = {
      {"1", "/web-1", "nginx:1.25", 0, "running", {{"com.docker.compose.project", "shop"}}},
      {"2", "/web-2", "nginx:1.25", 0, "running", {{"tier", "db"}}},
      {"3", "/db", "postgres:16", 0, "running", {{"tier", "db"}, {"backup", ""}}},
      {"4", "/tmp-x", "busybox", 0, "running", {}},
  };
  struct Case {
    std::string name;
    std::vector<std::string> include, exclude;
    std::string watched;  // the ids, in list order
  } cases[] = {
      {"no rules", {}, {}, "1234"},
      {"by name", {"name=web-*"}, {}, "12"},
      {"the leading / is not part of the name", {"name=/web-*"}, {}, ""},
      {"by image", {"image=nginx:*"}, {}, "12"},
      {"any include rule", {"name=db", "image=busybox"}, {}, "34"},
      {"label set", {"label=backup"}, {}, "3"},
      {"label value", {"label=tier=db"}, {}, "23"},
      {"exclude wins", {"label=tier=db"}, {"name=db"}, "2"},
      {"exclude only", {}, {"name=tmp-*", "label=com.docker.compose.project=shop"}, "23"},
      {"label value must match whole", {"label=tier=d"}, {}, ""},
  };
  for (const Case& c : cases) {
    ContainerFilter filter;
    for (const std::string& text : c.include) filter.include.push_back(*ParseContainerRule(text));
    for (const std::string& text : c.exclude) filter.exclude.push_back(*ParseContainerRule(text));
    std::string watched;
    for (const ContainerSummary& container : containers) {
      if (filter.Watches(container)) watched += container.ID;
    }
    EXPECT_EQ(watched, c.watched) << c.name;
  }
}

}  // namespace
}  // namespace metrics
