// The text forms against the reference library's printer, over texts and values that take every
// branch of escaping and number formatting.
#include "platform/prom/proto_text.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "platform/prom/fixtures.h"
#include "platform/prom/proto_messages.h"

namespace prom {
namespace {

namespace pb = io::prometheus::client;
using Limits = std::numeric_limits<double>;

std::string LibraryText(const google::protobuf::Message& message, bool single_line) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(single_line);
  std::string text;
  printer.PrintToString(message, &text);
  if (single_line && text.ends_with(' ')) text.pop_back();
  return text;
}

// Short and long fractions, both precisions, exponents of either sign, the extremes.
const double kShort[] = {0, -0.0, 1, -2, 100, 0.1, 1.0 / 3, 0.30000000000000004, 1234567.125};
const double kLong[] = {
    1e15, 1e16, 1e17, 1e21, 1e-5, 1e-7, -1.5e-7, 123456789012345678.0, 9007199254740993.0};
const double kExtremes[] = {
    Limits::max(),      Limits::lowest(),    Limits::min(),       Limits::denorm_min(), 2.5e-310,
    Limits::infinity(), -Limits::infinity(), Limits::quiet_NaN(), -Limits::quiet_NaN()};

std::vector<double> AllValues() {
  std::vector<double> values;
  using Group = std::span<const double>;
  for (Group group : {Group(kShort), Group(kLong), Group(kExtremes)})
    values.insert(values.end(), group.begin(), group.end());
  return values;
}

const std::vector<std::string> kTexts = {
    "",
    "plain_text-1.2",
    "quote \" apostrophe ' backslash \\ question ?",
    "line\nfeed\rreturn\ttab",
    std::string("nul \0 bell \a escape \x1b del \x7f", 27),
    "UTF-8: \xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80",
    "octal then digit: \x01"
    "7",
};

Gathered GatherTable(const Desc& gauge, const Desc& counter, const Desc& untyped) {
  auto registry = testing::RegistryWith([&](Sink& sink) {
    std::vector<double> values = AllValues();
    for (size_t i = 0; i < values.size(); ++i) {
      std::vector<std::string> labels = {kTexts[i % kTexts.size()], std::to_string(i)};
      testing::SendGauge(sink, gauge, values[i], labels);
      sink.Send(ConstMetric{&counter, MetricType::kCounter, values[i], LabelValueSet(labels)});
    }
    sink.Send(ConstMetric{&untyped, MetricType::kUntyped, -0.5, {}});
  });
  Gathered gathered = Gather(*registry);
  EXPECT_TRUE(gathered.errors.empty());
  return gathered;
}

TEST(PromProtoText, MatchesTheLibraryPrinterByteForByte) {
  Desc gauge("g", "help with " + kTexts[2] + kTexts[3] + kTexts[5], {"text", "index"});
  Desc counter("c_total", "", {"text", "index"});
  Desc untyped("u", kTexts[4], {});
  Gathered gathered = GatherTable(gauge, counter, untyped);
  ASSERT_EQ(gathered.families.size(), 3u);
  for (const Family& family : gathered.families) {
    SCOPED_TRACE(family.name);
    pb::MetricFamily message;
    testing::FillFamily(family, &message);
    std::string multi, single;
    AppendProtoText(family, multi);
    AppendProtoCompactText(family, single);
    EXPECT_EQ(multi, LibraryText(message, false) + "\n");
    EXPECT_EQ(single, LibraryText(message, true) + "\n");
    for (int i = 0; i < message.metric_size(); ++i) {
      EXPECT_EQ(CompactSampleText(family.samples[static_cast<size_t>(i)], family.type),
                LibraryText(message.metric(i), true));
    }
  }
}

}  // namespace
}  // namespace prom
