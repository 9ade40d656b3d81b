// The `engines` list, read from the file's text over the engine section: entries checked one by
// one, overrides key by key.
#include "exporter/engines_section.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exporter/engine_section.h"

namespace exporter {

namespace {

using utils::Duration;

// The engine section every case starts from, and the file's text that gives it.
constexpr std::string_view kSection = "engine:\n  stats_concurrency: 4\n  request_timeout: 10s\n";

EngineConfig Section() {
  EngineSection section;
  EXPECT_TRUE(ReadEngineSection(kSection, section).empty());
  return section;
}

EngineEntry Entry(std::string name, std::string host,
                  const std::function<void(EngineEntry&)>& change = {}) {
  EngineEntry entry;
  entry.Name = std::move(name);
  entry.Host = std::move(host);
  entry.Settings = Section();
  if (change) change(entry);
  return entry;
}

constexpr char kLeftOut[] = "";
constexpr char kWithoutEngines[] = "the engine DOCKER_HOST names";
const KeyProblem kNoUsableEntry{"engines", "the list has no usable entry", kWithoutEngines};

TEST(ExporterEnginesSection, EntriesOverridesAndRefusals) {
  struct Case {
    std::string name;
    std::string yaml;  // after kSection
    std::vector<EngineEntry> entries;
    std::vector<KeyProblem> problems = {};
  };
  const std::vector<Case> cases = {
      {"no list", "port: 9200\n", {}},
      {"entries in order, each with the section's keys and its own overrides",
       "engines:\n"
       "  - name: docker\n    host: unix:///var/run/docker.sock\n"
       "  - name: podman\n    host: unix:///run/podman/podman.sock\n"
       "    stats_concurrency: 8\n    one_shot: auto\n    self_metrics: true\n"
       "  - name: remote\n    host: tcp://10.0.0.5:2376\n    cert_path: /etc/bw/remote\n"
       "    tls_verify: false\n    request_timeout: 2s\n"
       "  - name: podman-user\n    host: unix:///run/user/*/podman/podman.sock\n",
       {Entry("docker", "unix:///var/run/docker.sock"),
        Entry("podman", "unix:///run/podman/podman.sock",
              [](EngineEntry& e) {
                e.Settings.StatsConcurrency = 8;
                e.Settings.OneShot = metrics::OneShotStats::kAuto;
                e.Settings.SelfMetrics = true;
              }),
        Entry("remote", "tcp://10.0.0.5:2376",
              [](EngineEntry& e) {
                e.CertPath = "/etc/bw/remote";
                e.TlsVerify = false;
                e.Settings.RequestTimeout = Duration{2 * Duration::kSecond};
              }),
        Entry("podman-user", "unix:///run/user/*/podman/podman.sock")}},
      {"overrides shared through a merge key",
       "common: &c\n  stats_concurrency: 2\nengines:\n"
       "  - {<<: *c, name: a, host: \"unix:///a.sock\"}\n"
       "  - {<<: *c, name: b, host: \"unix:///b.sock\", stats_concurrency: 3}\n",
       {Entry("a", "unix:///a.sock", [](EngineEntry& e) { e.Settings.StatsConcurrency = 2; }),
        Entry("b", "unix:///b.sock", [](EngineEntry& e) { e.Settings.StatsConcurrency = 3; })}},
      {"a refused override keeps the section's value, the entry stays",
       "engines:\n  - name: podman\n    host: unix:///p.sock\n    stats_concurrency: 0\n"
       "    max_connections: 10\n    tls_verify: perhaps\n    max_held_reply_bytes: 1\n",
       {Entry("podman", "unix:///p.sock")},
       {{"podman.stats_concurrency", "0 is not an integer from 1 to 256", "4"},
        {"podman.max_connections",
         "max_connections holds for the whole exporter: set it in the engine section",
         "the engine section's value"},
        {"podman.max_held_reply_bytes",
         "max_held_reply_bytes holds for the whole exporter: set it in the engine section",
         "the engine section's value"},
        {"podman.tls_verify", "line 9: cannot unmarshal !!str `perhaps` into bool", "true"}}},
      {"a name given twice: the later entry is left out",
       "engines:\n  - name: docker\n    host: unix:///a.sock\n"
       "  - name: docker\n    host: unix:///b.sock\n",
       {Entry("docker", "unix:///a.sock")},
       {{"docker", "the name \"docker\" is taken by an earlier entry", kLeftOut}}},
      {"entries that cannot be watched are left out, the others stay",
       "engines:\n  - host: unix:///a.sock\n  - name: \"a b\"\n    host: unix:///a.sock\n"
       "  - name: nohost\n  - name: bare\n    host: /var/run/docker.sock\n"
       "  - name: tcpglob\n    host: tcp://10.0.0.*:2375\n"
       "  - name: badglob\n    host: unix:///run/[user/x.sock\n"
       "  - name: [x]\n    host: unix:///a.sock\n  - docker\n"
       "  - name: ok\n    host: unix:///ok.sock\n",
       {Entry("ok", "unix:///ok.sock")},
       {{"#1", "an entry without a name", kLeftOut},
        {"#2", "name \"a b\": an engine's name is 1 to 64 letters, digits, \".\", \"_\" and \"-\"",
         kLeftOut},
        {"nohost", "an entry without a host", kLeftOut},
        {"bare", "unable to parse docker host `/var/run/docker.sock`", kLeftOut},
        {"tcpglob",
         "host \"tcp://10.0.0.*:2375\": only the path of a unix:// host may hold wildcards",
         kLeftOut},
        {"badglob",
         "host \"unix:///run/[user/x.sock\": \"/run/[user/x.sock\": the set at byte 1 has no "
         "closing \"]\"",
         kLeftOut},
        {"#7", "name: line 15: cannot unmarshal !!seq into string", kLeftOut},
        {"#8", "line 17: cannot unmarshal !!str `docker` into exporter.EngineEntry", kLeftOut}}},
      {"no usable entry: the engine DOCKER_HOST names",
       "engines:\n  - name: x\n",
       {},
       {{"x", "an entry without a host", kLeftOut}, kNoUsableEntry}},
      {"an empty list asks for nothing", "engines: []\n", {}},
      {"nor does a null list", "engines:\n", {}},
      {"no list at all",
       "engines: docker\n",
       {},
       {{"engines", "line 4: cannot unmarshal !!str `docker` into a list of engines",
         kWithoutEngines}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnginesReading got = ReadEnginesSection(std::string(kSection) + c.yaml, Section());
    EXPECT_EQ(got.given, !c.entries.empty());
    EXPECT_EQ(got.entries, c.entries);
    EXPECT_EQ(got.problems, c.problems);
  }
}

// The list's length is bounded; a name's characters and length too.
TEST(ExporterEnginesSection, BoundsOfTheListAndOfNames) {
  std::string text = "engines:\n";
  for (size_t i = 0; i <= kMaxEngineEntries; ++i) {
    text += utils::Sprintf("  - {name: e%d, host: \"unix:///e%d.sock\"}\n", i, i);
  }
  EnginesReading got = ReadEnginesSection(text, {});
  EXPECT_EQ(got.entries.size(), kMaxEngineEntries);
  EXPECT_EQ(got.problems, (std::vector<KeyProblem>{{utils::Sprintf("e%d", kMaxEngineEntries),
                                                    "more than 64 entries", kLeftOut}}));

  using metrics::IsEngineName;
  EXPECT_TRUE(IsEngineName("podman-user-1000"));
  EXPECT_TRUE(IsEngineName("docker_2.io"));
  EXPECT_TRUE(IsEngineName(std::string(metrics::kMaxEngineNameBytes, 'a')));
  EXPECT_FALSE(IsEngineName(std::string(metrics::kMaxEngineNameBytes + 1, 'a')));
  EXPECT_FALSE(IsEngineName(""));
  EXPECT_FALSE(IsEngineName("a/b"));
  EXPECT_FALSE(IsEngineName("caf\xc3\xa9"));
}

}  // namespace
}  // namespace exporter
