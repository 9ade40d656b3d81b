#include "platform/prom/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/prom/fixtures.h"

namespace prom {
namespace {

using testing::RegistryWith;
using testing::SendGauge;

std::string TextOf(const Gathered& gathered) {
  std::string out;
  for (const Family& family : gathered.families) AppendText(family, out);
  return out;
}

TEST(PromTextFormat, WritesFamiliesWithEscapes) {
  const Desc escaped("escaped", "help with \\ backslash,\nline feed and \"quotes\"",
                     {"path", "quote"});
  const Desc plain("plain", "", {});
  const Desc values("values", "Values.", {"v"});
  const Desc counter("total", "A counter.", {});
  auto registry = RegistryWith([&](Sink& sink) {
    SendGauge(sink, escaped, 1, {"C:\\dir\nnext", "say \"hi\""});
    SendGauge(sink, plain, -0.0);
    SendGauge(sink, values, 1e6, {"a"});
    SendGauge(sink, values, 0.0001, {"b"});
    SendGauge(sink, values, std::numeric_limits<double>::infinity(), {"c"});
    SendGauge(sink, values, std::nan(""), {"d"});
    SendGauge(sink, values, 12345.5, {"\xe2\x82\xac"});
    sink.Send(ConstMetric{&counter, MetricType::kCounter, 3, {}});
  });
  EXPECT_EQ(TextOf(Gather(*registry)),
            "# HELP escaped help with \\\\ backslash,\\nline feed and \"quotes\"\n"
            "# TYPE escaped gauge\n"
            "escaped{path=\"C:\\\\dir\\nnext\",quote=\"say \\\"hi\\\"\"} 1\n"
            "# HELP plain \n"
            "# TYPE plain gauge\n"
            "plain 0\n"
            "# HELP total A counter.\n"
            "# TYPE total counter\n"
            "total 3\n"
            "# HELP values Values.\n"
            "# TYPE values gauge\n"
            "values{v=\"a\"} 1e+06\n"
            "values{v=\"b\"} 0.0001\n"
            "values{v=\"c\"} +Inf\n"
            "values{v=\"d\"} NaN\n"
            "values{v=\"\xe2\x82\xac\"} 12345.5\n");
}

TEST(PromTextFormat, LabelsInNameOrderAcrossLayouts) {
  const Desc net("net", "h", {"container_name", "interface", "container_id"});
  const Desc net_short("net", "h", {"container_id"});
  auto registry = RegistryWith([&](Sink& sink) {
    SendGauge(sink, net, 1, {"web", "eth0", "abc"});
    SendGauge(sink, net_short, 2, {"abc"});
  });
  EXPECT_EQ(TextOf(Gather(*registry)),
            "# HELP net h\n# TYPE net gauge\n"
            "net{container_id=\"abc\"} 2\n"
            "net{container_id=\"abc\",container_name=\"web\",interface=\"eth0\"} 1\n");
}

// Each special character at every position of a long value, and several at once.
TEST(PromTextFormat, EscapesAtEveryPosition) {
  const Desc desc("m", "h", {"v"});
  for (char special : {'\\', '\n', '"'}) {
    for (size_t pos = 0; pos < 20; ++pos) {
      std::string value(19, 'x');
      value.insert(pos, 1, special);
      std::string escaped = value;
      escaped.replace(pos, 1, special == '\n' ? "\\n" : std::string("\\") + special);
      auto registry = RegistryWith([&](Sink& sink) { SendGauge(sink, desc, 1, {value}); });
      EXPECT_EQ(TextOf(Gather(*registry)),
                "# HELP m h\n# TYPE m gauge\nm{v=\"" + escaped + "\"} 1\n")
          << pos;
    }
  }
  auto registry =
      RegistryWith([&](Sink& sink) { SendGauge(sink, desc, 1, {"\"\"\\\n0123456789\n"}); });
  EXPECT_EQ(TextOf(Gather(*registry)),
            "# HELP m h\n# TYPE m gauge\nm{v=\"\\\"\\\"\\\\\\n0123456789\\n\"} 1\n");
}

}  // namespace
}  // namespace prom
