#include "server/scrape_deadline.h"

#include <gtest/gtest.h>

namespace server {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

TEST(ServerScrapeDeadline, TimeoutHeaderValues) {
  struct Case {
    std::string_view value;
    std::optional<nanoseconds> timeout;
  };
  const Case cases[] = {
      {"10", milliseconds(10000)},
      {"9.5", milliseconds(9500)},
      {"0.25", milliseconds(250)},
      {".5", milliseconds(500)},
      {"3.", milliseconds(3000)},
      {"1.0000000019", nanoseconds(1000000001)},  // beyond nanoseconds: cut
      {"31536000", std::chrono::seconds(31536000)},
      {"31536001", std::nullopt},  // more than a year
      {"99999999999999999999999", std::nullopt},
      {"0", std::nullopt},
      {"0.0000000001", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-3", std::nullopt},
      {"+3", std::nullopt},
      {"3s", std::nullopt},
      {" 3", std::nullopt},
      {"1e1", std::nullopt},
      {"inf", std::nullopt},
      {"NaN", std::nullopt},
      {"1.2.3", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseScrapeTimeout(c.value), c.timeout) << c.value;
  }
}

TEST(ServerScrapeDeadline, KeepsTenPercentOrAQuarterSecondForTheAnswer) {
  const auto arrival = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  EXPECT_EQ(PassDeadline(arrival, milliseconds(10000)), arrival + milliseconds(9000));
  EXPECT_EQ(PassDeadline(arrival, milliseconds(3000)), arrival + milliseconds(2700));
  EXPECT_EQ(PassDeadline(arrival, milliseconds(2000)), arrival + milliseconds(1750));
  EXPECT_EQ(PassDeadline(arrival, milliseconds(250)), arrival);
  EXPECT_EQ(PassDeadline(arrival, milliseconds(100)), arrival - milliseconds(150));
}

}  // namespace
}  // namespace server
