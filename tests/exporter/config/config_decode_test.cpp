// The configuration file's YAML, decoded over the built-in defaults as the first reading does.
#include "exporter/config_decode.h"

#include <gtest/gtest.h>

#include <functional>

namespace exporter {
namespace {

using utils::Duration;

constexpr int64_t kHour = Duration::kHour;

struct Case {
  std::string_view name;
  std::string_view yaml;
  std::function<void(Config&)> change;  // applied to the defaults to give the expected record
  std::string_view error = "";
};

void Unchanged(Config&) {}

// Out of line: g++ 12 warns wrongly (-Wrestrict) when short literals are assigned inline.
[[gnu::noinline]] void Set(std::string& field, const char* text) { field = text; }

void ExpectDecodes(const Case& c) {
  Config got = DefaultConfig();
  utils::Error err = ParseConfig(c.yaml, got);
  Config want = DefaultConfig();
  c.change(want);
  EXPECT_EQ(err.message(), c.error) << c.name;
  EXPECT_EQ(got, want) << c.name;
}

TEST(ExporterConfigDecode, KeysNullsAndDocuments) {
  const Case cases[] = {
      {"only port", "port: 9200", [](Config& c) { c.Port = 9200; }},
      {"log with only level", "log:\n  level: info",
       [](Config& c) { Set(c.Logging.Level, "info"); }},
      {"every key",
       "log:\n  level: warn\n  log_path: /tmp/x.log\n  max_size: 1MB\n  max_age: 30m\n"
       "address: 127.0.0.1\nport: 1\nmetricsPath: /m\n",
       [](Config& c) {
         Set(c.Logging.Level, "warn");
         Set(c.Logging.LogPath, "/tmp/x.log");
         Set(c.Logging.MaxSize, "1MB");
         c.Logging.MaxAge = Duration{30 * Duration::kMinute};
         Set(c.Address, "127.0.0.1");
         c.Port = 1;
         Set(c.MetricsPath, "/m");
       }},
      {"keys of the settings record ignored", "scrape_uri: http://x\ninsecure: true", Unchanged},
      {"near-miss key names ignored", "metrics_path: /x\nMetricsPath: /x\nPort: 1\nLOG: ~",
       Unchanged},
      {"unknown nested keys ignored", "log:\n  colour: red\n  level: error\n  extra: [1, 2]",
       [](Config& c) { Set(c.Logging.Level, "error"); }},
      {"later duplicate wins", "port: 1\naddress: a\nport: 2",
       [](Config& c) {
         c.Port = 2;
         Set(c.Address, "a");
       }},
      {"empty port is zero", "port:", [](Config& c) { c.Port = 0; }},
      {"null words", "address: ~\nmetricsPath: NULL\nport: Null",
       [](Config& c) {
         Set(c.Address, "");
         Set(c.MetricsPath, "");
         c.Port = 0;
       }},
      {"quoted null word is text", "address: \"~\"", [](Config& c) { Set(c.Address, "~"); }},
      {"empty log empties all four fields", "log:", [](Config& c) { c.Logging = {}; }},
      {"null document empties the record", "~\n", [](Config& c) { c = Config{}; }},
      {"empty file", "", Unchanged},
      {"only comments", "# nothing here\n   # still nothing\n", Unchanged},
      {"only the first document", "port: 1\n---\nport: 2\n---\n[broken",
       [](Config& c) { c.Port = 1; }},
      {"explicit document markers", "---\nport: 3\n...\n", [](Config& c) { c.Port = 3; }},
  };
  for (const Case& c : cases) ExpectDecodes(c);
}

TEST(ExporterConfigDecode, TextFieldsTakeScalarsAsWritten) {
  const Case cases[] = {
      {"integer size", "log:\n  max_size: 10", [](Config& c) { Set(c.Logging.MaxSize, "10"); }},
      {"float as written", "log:\n  max_size: 10.50",
       [](Config& c) { Set(c.Logging.MaxSize, "10.50"); }},
      {"hex as written", "address: 0x1F", [](Config& c) { Set(c.Address, "0x1F"); }},
      {"boolean word as written", "log:\n  level: yes",
       [](Config& c) { Set(c.Logging.Level, "yes"); }},
      {"timestamp as written", "address: 2001-12-14",
       [](Config& c) { Set(c.Address, "2001-12-14"); }},
      {"quotes and escapes resolved", "metricsPath: \"/a\\tb\"\naddress: 'it''s'",
       [](Config& c) {
         Set(c.MetricsPath, "/a\tb");
         Set(c.Address, "it's");
       }},
      {"block scalar", "address: |\n  two\n  lines\n",
       [](Config& c) { Set(c.Address, "two\nlines\n"); }},
      {"mapping is a type error", "log:\n  max_size: {a: 1}", Unchanged,
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!map into string"},
  };
  for (const Case& c : cases) ExpectDecodes(c);
}

TEST(ExporterConfigDecode, PortTakesYaml11IntegersAndTruncatedFloats) {
  struct PortCase {
    std::string_view text;
    int64_t port;
  };
  const PortCase cases[] = {
      {"0", 0},         {"+80", 80},      {"-1", -1},
      {"0x1F", 31},     {"0o17", 15},     {"017", 15},
      {"0b101", 5},     {"9_200", 9200},  {"9.99", 9},
      {"-9.99", -9},    {"1e3", 1000},    {".5", 0},
      {"!!int 42", 42}, {"!!float 7", 7}, {"-9223372036854775808", INT64_MIN},
  };
  for (const PortCase& c : cases) {
    Config got = DefaultConfig();
    std::string yaml = "port: " + std::string(c.text);
    EXPECT_EQ(ParseConfig(yaml, got).message(), "") << c.text;
    EXPECT_EQ(got.Port, c.port) << c.text;
  }
}

TEST(ExporterConfigDecode, TypeErrorsKeepTheFieldAndApplyTheRest) {
  const Case cases[] = {
      {"port abc, address applied", "port: abc\naddress: 127.0.0.1",
       [](Config& c) { Set(c.Address, "127.0.0.1"); },
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into int64"},
      {"quoted port", "port: \"9200\"", Unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `9200` into int64"},
      {"port out of range", "port: 9223372036854775808", Unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `9223372...` into int64"},
      {"float port out of range", "port: 1e19", Unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `1e19` into int64"},
      {"infinite port", "port: .inf", Unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `.inf` into int64"},
      {"boolean port", "port: on", Unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!bool `on` into int64"},
      {"sexagesimal is not an integer", "port: 1:30", Unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `1:30` into int64"},
      {"sequence port has no value shown", "port:\n  - 1\n  - 2", Unchanged,
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into int64"},
      {"ten characters shown whole", "port: abcdefghij", Unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abcdefghij` into int64"},
      {"eleven characters cut", "port: abcdefghijk", Unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abcdefg...` into int64"},
      {"log as text", "log: quiet", Unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `quiet` into logger.Config"},
      {"root as sequence", "- port: 1", Unchanged,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into exporter.Config"},
      {"every failure listed in order",
       "\nport: x\nlog:\n  level: debug\n  max_age: 7d\n  log_path: [a]\naddress: b\n",
       [](Config& c) { Set(c.Address, "b"); },
       "yaml: unmarshal errors:\n"
       "  line 2: cannot unmarshal !!str `x` into int64\n"
       "  line 5: cannot unmarshal !!str `7d` into duration\n"
       "  line 6: cannot unmarshal !!seq into string"},
  };
  for (const Case& c : cases) ExpectDecodes(c);
}

TEST(ExporterConfigDecode, MaxAgeTakesDurationsAndNanoseconds) {
  const Case cases[] = {
      {"duration text", "log:\n  max_age: 1h", [](Config& c) { c.Logging.MaxAge = {kHour}; }},
      {"nanoseconds", "log:\n  max_age: 3600000000000",
       [](Config& c) { c.Logging.MaxAge = {kHour}; }},
      {"compound text", "log:\n  max_age: 1h30m",
       [](Config& c) { c.Logging.MaxAge = {kHour + 30 * Duration::kMinute}; }},
      {"quoted text", "log:\n  max_age: \"90s\"",
       [](Config& c) { c.Logging.MaxAge = {90 * Duration::kSecond}; }},
      {"float truncated to nanoseconds", "log:\n  max_age: 1.9",
       [](Config& c) { c.Logging.MaxAge = {1}; }},
      {"zero", "log:\n  max_age: 0", [](Config& c) { c.Logging.MaxAge = {}; }},
      {"null", "log:\n  max_age: ~", [](Config& c) { c.Logging.MaxAge = {}; }},
      {"days are no unit", "log:\n  max_age: 7d", Unchanged,
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `7d` into duration"},
      {"boolean", "log:\n  max_age: yes", Unchanged,
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!bool `yes` into duration"},
      {"quoted number lacks a unit", "log:\n  max_age: '3600'", Unchanged,
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!str `3600` into duration"},
  };
  for (const Case& c : cases) ExpectDecodes(c);
}

TEST(ExporterConfigDecode, AnchorsAliasesAndMergeKeys) {
  const Case cases[] = {
      {"alias as a value", "host: &h 10.0.0.1\naddress: *h",
       [](Config& c) { Set(c.Address, "10.0.0.1"); }},
      {"merged log section, own keys win",
       "common: &common\n  level: info\n  max_size: 1MB\nlog:\n  max_size: 2MB\n  <<: *common\n",
       [](Config& c) {
         Set(c.Logging.Level, "info");
         Set(c.Logging.MaxSize, "2MB");
       }},
      {"merge list, earlier wins",
       "a: &a {level: a}\nb: &b {level: b, log_path: /b}\nlog:\n  <<: [*a, *b]\n",
       [](Config& c) {
         Set(c.Logging.Level, "a");
         Set(c.Logging.LogPath, "/b");
       }},
      {"merge at the top level", "base: &base {port: 1, address: x}\n<<: *base\nport: 2",
       [](Config& c) {
         c.Port = 2;
         Set(c.Address, "x");
       }},
      {"whole section aliased", "dev: &dev {level: warn}\nlog: *dev",
       [](Config& c) { Set(c.Logging.Level, "warn"); }},
      {"merge with a type error inside", "base: &base {port: x}\n<<: *base\naddress: y",
       [](Config& c) { Set(c.Address, "y"); },
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `x` into int64"},
  };
  for (const Case& c : cases) ExpectDecodes(c);
}

TEST(ExporterConfigDecode, SyntaxErrorsApplyNothing) {
  const Case cases[] = {
      {"unclosed flow", "port: 1\naddress: [\n", Unchanged,
       "yaml: line 3: did not find expected node content"},
      {"bad indentation", "port: 1\nlog:\n  level: x\n bad: 1\n", Unchanged,
       "yaml: line 4: did not find expected key"},
      {"unterminated quote", "port: 1\naddress: \"abc\n", Unchanged,
       "yaml: line 2: found unexpected end of stream"},
      {"unknown alias", "port: 1\naddress: *nope\n", Unchanged,
       "yaml: line 2: unknown anchor 'nope' referenced"},
      {"binary bytes", std::string_view("port: 1\naddress: \0\x01", 19), Unchanged,
       "yaml: control characters are not allowed"},
  };
  for (const Case& c : cases) ExpectDecodes(c);
}

TEST(ExporterConfigDecode, SettingsRecord) {
  const config::Settings kBefore{"before", false};
  struct SettingsCase {
    std::string_view yaml;
    config::Settings want;
    std::string_view error = "";
  };
  const SettingsCase cases[] = {
      {"scrape_uri: unix:///run/engine.sock\ninsecure: yes\nport: abc",
       {"unix:///run/engine.sock", true}},
      {"insecure: 1", kBefore,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `1` into bool"},
      {"insecure: \"true\"", kBefore,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `true` into bool"},
      {"insecure: maybe\nscrape_uri: x",
       {"x", false},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `maybe` into bool"},
      {"insecure:\nscrape_uri:", {}},
      {"~", {}},
  };
  for (const SettingsCase& c : cases) {
    utils::Result<yaml::Document> doc = yaml::ParseFirstDocument(c.yaml);
    ASSERT_TRUE(doc.ok()) << c.yaml;
    config::Settings got = kBefore;
    EXPECT_EQ(yaml::DecodeDocument(*doc, got, SettingsSchema()).message(), c.error) << c.yaml;
    EXPECT_EQ(got, c.want) << c.yaml;
  }
}

TEST(ExporterConfigDecode, InsecureTakesTheYaml11Words) {
  const std::pair<std::string_view, bool> words[] = {
      {"y", true},    {"Y", true},      {"yes", true},    {"Yes", true},    {"YES", true},
      {"true", true}, {"True", true},   {"TRUE", true},   {"on", true},     {"On", true},
      {"ON", true},   {"n", false},     {"N", false},     {"no", false},    {"No", false},
      {"NO", false},  {"false", false}, {"False", false}, {"FALSE", false}, {"off", false},
      {"Off", false}, {"OFF", false},
  };
  for (auto [word, value] : words) {
    utils::Result<yaml::Document> doc = yaml::ParseFirstDocument("insecure: " + std::string(word));
    ASSERT_TRUE(doc.ok());
    config::Settings got{"", !value};
    EXPECT_EQ(yaml::DecodeDocument(*doc, got, SettingsSchema()).message(), "") << word;
    EXPECT_EQ(got.Insecure, value) << word;
  }
}

}  // namespace
}  // namespace exporter
