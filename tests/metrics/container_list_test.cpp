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
      {"null entry", "[null, {\"Id\":\"a\"}] ", true, {"=", "a="}},
      {"two values in an entry", R"([{"Id":"a"} {"Id":"b"}])", false, {}},
      {"trailing comma", R"([{"Id":"a"},])", false, {}},
      {"after the list", R"([] x)", false, {}},
      {"not null", "nul", false, {}},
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
    // The reply arriving one byte at a time reads the same, errors included.
    ContainerListReader reader;
    utils::Error err;
    for (size_t i = 0; i < c.body.size() && !err; ++i) err = reader.Feed(c.body.substr(i, 1));
    auto fed = err ? utils::Result<std::vector<ContainerSummary>>(err) : reader.Finish();
    ASSERT_EQ(fed.ok(), c.ok);
    if (!list) {
      EXPECT_EQ(fed.error().message(), list.error().message());
      continue;
    }
    std::vector<std::string> got, got_fed;
    for (const ContainerSummary& s : *list) got.push_back(s.ID + "=" + ContainerName(s));
    for (const ContainerSummary& s : *fed) got_fed.push_back(s.ID + "=" + ContainerName(s));
    EXPECT_EQ(got, c.ids_and_names);
    EXPECT_EQ(got_fed, c.ids_and_names);
  }
}

// A pass that uses only some members keeps only those, and a member it does not use cannot
// spoil the list; one it uses still must be of its type.
TEST(MetricsList, OnlyTheMembersUsed) {
  const std::string body = R"([{"Id":"a","Names":["/w"],"Image":5,"State":"running","Created":"x",)"
                           R"("Labels":{"keep":"1","drop":"2","also":"3"}}])";
  EXPECT_FALSE(DecodeContainerList(body).ok());
  auto list = DecodeContainerList(
      body, {.image_and_created = false, .all_labels = false, .label_keys = {"keep", "also"}});
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 1u);
  const ContainerSummary& a = list->front();
  EXPECT_EQ(a.State, "running");
  EXPECT_EQ(a.Labels,
            (std::vector<std::pair<std::string, std::string>>{{"keep", "1"}, {"also", "3"}}));
  auto no_labels = DecodeContainerList(R"([{"Id":"a","Labels":{"x":"1"}}])",
                                       {.all_labels = false, .label_keys = {}});
  ASSERT_TRUE(no_labels);
  EXPECT_TRUE(no_labels->front().Labels.empty());
  EXPECT_FALSE(DecodeContainerList(R"([{"Id":"a","Labels":{"x":1}}])",
                                   {.all_labels = false, .label_keys = {"y"}})
                   .ok());
}

}  // namespace
}  // namespace metrics
