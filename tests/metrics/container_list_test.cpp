#include "metrics/container_list.h"

#include <gtest/gtest.h>

#include "test_files.h"

namespace metrics {
namespace {

TEST(MetricsList, RecordedDockerList) {
  auto list =
      DecodeContainerList(metrics_test::EngineSample("docker-20.10/10-containers-json-v1.41.body"));
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_FALSE(list->empty());
  EXPECT_EQ(list->front().ID, "53ef95ddea5a79657a6043000dde3da242cb11bebdd6d1d01ea5753974e6150a");
  EXPECT_EQ(ContainerName(list->front()), "bw-peer-none");
  auto empty = DecodeContainerList(
      metrics_test::EngineSample("docker-20.10/09-containers-json-empty-v1.41.body"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(MetricsList, Decoding) {
  struct Case {
    std::string name;
    std::string body;
    bool ok;
    std::vector<std::string> ids_and_names;  // "ID=name" per container
  };
  const std::vector<Case> cases = {
      {"first name, leading byte dropped",
       R"([{"Id":"a","Names":["/web","/alias"]}])",
       true,
       {"a=web"}},
      {"empty Names", R"([{"Id":"a","Names":[]}])", true, {"a="}},
      {"absent Names", R"([{"Id":"a"}])", true, {"a="}},
      {"empty first name", R"([{"Id":"a","Names":[""]}])", true, {"a="}},
      {"list order kept",
       R"([{"Id":"b","Names":["/x"]},{"Id":"a","Names":["/y"]}])",
       true,
       {"b=x", "a=y"}},
      {"other members ignored",
       R"([{"Id":"a","Names":["/w"],"Ports":7,"State":null}])",
       true,
       {"a=w"}},
      {"invalid UTF-8 replaced",
       "[{\"Id\":\"a\",\"Names\":[\"/w\xff\"]}]",
       true,
       {"a=w\xEF\xBF\xBD"}},
      {"null list", "null", true, {}},
      {"Names not an array", R"([{"Id":"a","Names":"/web"}])", false, {}},
      {"name not a string", R"([{"Id":"a","Names":[1]}])", false, {}},
      {"Id not a string", R"([{"Id":5}])", false, {}},
      {"not an array", R"({"message":"x"})", false, {}},
      {"truncated", R"([{"Id":"a")", false, {}},
      {"empty", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = DecodeContainerList(c.body);
    ASSERT_EQ(list.ok(), c.ok) << (list ? "" : list.error().message());
    if (!list) continue;
    std::vector<std::string> got;
    for (const ContainerSummary& s : *list) got.push_back(s.ID + "=" + ContainerName(s));
    EXPECT_EQ(got, c.ids_and_names);
  }
}

}  // namespace
}  // namespace metrics
