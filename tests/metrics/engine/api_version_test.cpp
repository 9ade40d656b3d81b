#include "metrics/engine/api_version.h"

#include <gtest/gtest.h>

namespace metrics::engine {
namespace {

TEST(MetricsApiVersion, PartByPartComparison) {
  struct Case {
    std::string a, b;
    int order;
  };
  const std::vector<Case> cases = {
      {"1.41", "1.44", -1},  {"1.44", "1.44", 0},   {"1.9", "1.10", -1}, {"2", "1.99", 1},
      {"1.44", "1.44.0", 0}, {"1.44.1", "1.44", 1}, {"1.x", "1.0", 0},   {"v1.40", "0.40", 0},
      {"", "0", 0},          {"1.24", "1.23", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareApiVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareApiVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(MetricsApiVersion, NegotiationNeverRaises) {
  EXPECT_EQ(NegotiatedApiVersion("1.44", "1.41"), "1.41");
  EXPECT_EQ(NegotiatedApiVersion("1.44", "1.45"), "1.44");
  EXPECT_EQ(NegotiatedApiVersion("1.44", ""), "1.24");
  EXPECT_EQ(NegotiatedApiVersion("1.44", "1.44"), "1.44");
  EXPECT_EQ(PathApiVersion("v1.40"), "1.40");
  EXPECT_EQ(PathApiVersion("1.40"), "1.40");
}

}  // namespace
}  // namespace metrics::engine
