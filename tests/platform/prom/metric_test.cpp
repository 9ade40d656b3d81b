/*
 * Checks the function that builds a gauge sample from a descriptor and label values. Descriptors
 * with bad names can be constructed freely; the fault is reported as an error result when a sample
 * is made from them.
 */
#include "platform/prom/metric.h"

#include <gtest/gtest.h>

namespace prom {
namespace {

TEST(PromMetric, NewConstGaugeRefusesBadSamples) {
  const Desc two_labels("m", "help", {"a", "b"});
  const Desc bad_name("1m", "help", {});
  const Desc bad_label("m", "help", {"__a"});
  const Desc repeated_label("m", "help", {"a", "a"});
  // The cases hold references to the descriptors above, which therefore must be declared before
  // the table and outlive it.
  struct Case {
    const char* name;
    const Desc& desc;
    std::vector<std::string> values;
    const char* error;
  };
  // The UTF-8 check is strict: ed a0 80 would decode to the surrogate U+D800, c0 af spells a slash
  // in two bytes instead of one, and e2 82 lacks its third byte. Messages show such bytes as hex
  // escapes.
  const Case cases[] = {
      {"too few values",
       two_labels,
       {"x"},
       R"(inconsistent label cardinality: "m" has 2 variable labels named ["a" "b"] but 1 values ["x"] were provided)"},
      {"too many values",
       two_labels,
       {"x", "y", "z"},
       R"(inconsistent label cardinality: "m" has 2 variable labels named ["a" "b"] but 3 values ["x" "y" "z"] were provided)"},
      {"invalid UTF-8", two_labels, {"x", "\xff"}, R"(label value "\xff" is not valid UTF-8)"},
      {"surrogate",
       two_labels,
       {"\xed\xa0\x80", "y"},
       R"(label value "\xed\xa0\x80" is not valid UTF-8)"},
      {"overlong", two_labels, {"\xc0\xaf", "y"}, R"(label value "\xc0\xaf" is not valid UTF-8)"},
      {"truncated", two_labels, {"\xe2\x82", "y"}, R"(label value "\xe2\x82" is not valid UTF-8)"},
      {"metric name", bad_name, {}, R"("1m" is not a valid metric name)"},
      {"reserved label", bad_label, {"x"}, R"("__a" is not a valid label name for metric "m")"},
      {"repeated label", repeated_label, {"x", "y"}, R"(duplicate label names for metric "m")"},
  };
  for (const Case& c : cases) {
    utils::Result<ConstMetric> metric = NewConstGauge(c.desc, 1, c.values);
    ASSERT_FALSE(metric.ok()) << c.name;
    EXPECT_EQ(metric.error().message(), c.error) << c.name;
  }
}

// The values stay in the descriptor's order, here b before a; making a sample does not sort them.
// The texts are valid three-byte and four-byte UTF-8 characters, and a colon is allowed in the
// metric name.
TEST(PromMetric, NewConstGaugeKeepsValuesInLabelOrder) {
  const Desc desc("ns:m_1", "help", {"b", "a"});
  utils::Result<ConstMetric> metric =
      NewConstGauge(desc, 2.5, {"\xe2\x82\xac", "\xf0\x9f\x90\xb3"});
  ASSERT_TRUE(metric.ok()) << metric.error().message();
  // The sample keeps the address of the descriptor, so the descriptor must outlive it.
  EXPECT_EQ(metric->desc, &desc);
  EXPECT_EQ(metric->type, MetricType::kGauge);
  EXPECT_EQ(metric->value, 2.5);
  EXPECT_EQ(metric->label_values, (std::vector<std::string>{"\xe2\x82\xac", "\xf0\x9f\x90\xb3"}));
}

}  // namespace
}  // namespace prom
