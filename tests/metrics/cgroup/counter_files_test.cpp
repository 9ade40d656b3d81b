#include "metrics/cgroup/counter_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/utils/escape.h"

namespace metrics::cgroup {
namespace {

using ::testing::HasSubstr;

// A case of a parser: the text, and either the value or a piece of the error.
template <class T>
struct Case {
  std::string text;
  std::optional<T> want;  // none: the text is refused
};

template <class T, class Parse>
void ExpectCases(const std::vector<Case<T>>& cases, Parse parse) {
  for (const Case<T>& c : cases) {
    utils::Result<T> got = parse(c.text);
    if (!c.want) {
      EXPECT_FALSE(got) << utils::Quote(c.text);
      if (!got) {
        EXPECT_THAT(got.error().message(), HasSubstr("not ")) << utils::Quote(c.text);
      }
      continue;
    }
    ASSERT_TRUE(got) << utils::Quote(c.text) << ": " << got.error().message();
    EXPECT_EQ(*got, *c.want) << utils::Quote(c.text);
  }
}

constexpr std::nullopt_t kRefused = std::nullopt;

TEST(CgroupCounterFiles, OneCounterAndLimits) {
  ExpectCases<uint64_t>({{"1048576\n", 1048576},
                         {"0", 0},
                         {"18446744073709551615\n", 18446744073709551615u},
                         {"18446744073709551616\n", kRefused},
                         {"max\n", kRefused},
                         {"-1\n", kRefused},
                         {"+1\n", kRefused},
                         {"12 13\n", kRefused},
                         {"", kRefused}},
                        ParseCounterFile);
  ExpectCases<uint64_t>({{"max\n", kNoLimit},
                         // What cgroup v1 writes for no limit, reported as it is, as the
                         // engines report it.
                         {"9223372036854771712\n", 9223372036854771712u},
                         {"67108864\n", 67108864},
                         {"maximum\n", kRefused}},
                        ParseLimitFile);
}

TEST(CgroupCounterFiles, KeyedCounters) {
  // memory.oom_control of this host's v1 memory controller.
  const std::string oom = "oom_kill_disable 0\nunder_oom 0\noom_kill 3\n";
  auto oom_kill = [](std::string_view text) { return CounterOfKey(text, "oom_kill"); };
  ExpectCases<std::optional<uint64_t>>(
      {{oom, 3},
       {"oom_kill_disable 0\nunder_oom 0\n", std::optional<uint64_t>()},
       {"oom_kill\t7\n", 7},
       {"oom_kill 3\ngarbage\n", kRefused},
       {"oom_kill 3 4\n", kRefused},
       {"oom_kill -3\n", kRefused}},
      oom_kill);
  std::vector<std::pair<std::string, uint64_t>> seen;
  utils::Error err = ForEachKeyedCounter(
      "usage_usec 19859\nuser_usec 7943\n\nsystem_usec 11915",
      [&](std::string_view key, uint64_t value) { seen.emplace_back(key, value); });
  EXPECT_FALSE(err);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint64_t>>{
                      {"usage_usec", 19859}, {"user_usec", 7943}, {"system_usec", 11915}}));
}

TEST(CgroupCounterFiles, PerCpuCounters) {
  ExpectCases<uint64_t>({{"0 591334 0 0 0 0 15929215 0 1073873 75844 0 0 2189200 0 0 \n", 15},
                         {"5\n", 1},
                         {"\n", 0},
                         {"1 x 2\n", kRefused}},
                        ParsePercpuCount);
}

TEST(CgroupCounterFiles, BlockIo) {
  ExpectCases<IoBytes>(
      {// A container that did no block I/O: the file holds only its total.
       {"Total 0\n", IoBytes{0, 0}},
       {"8:0 Read 4096\n8:0 Write 8192\n8:0 Sync 8192\n8:0 Async 4096\n8:0 Discard 0\n"
        "8:0 Total 12288\n8:16 Read 1\n8:16 Write 2\nTotal 12291\n",
        IoBytes{4097, 8194}},
       {"8:0 Read x\n", kRefused},
       {"8:0 Read\n", kRefused},
       {"8:0 Read 18446744073709551615\n8:16 Read 1\n", kRefused}},
      ParseBlkioBytes);
  ExpectCases<IoBytes>({{"", IoBytes{0, 0}},
                        {"8:0 rbytes=1048576 wbytes=4096 rios=20 wios=1 dbytes=0 dios=0\n"
                         "253:0 rbytes=512 wbytes=8192 rios=1 wios=2 dbytes=0 dios=0\n",
                         IoBytes{1049088, 12288}},
                        // Keys the kernel may add later are passed over.
                        {"8:0 rbytes=1 wbytes=2 cost.usage=5\n", IoBytes{1, 2}},
                        {"8:0 rbytes=x\n", kRefused},
                        {"rbytes=1\n", kRefused},
                        {"8:0 garbage\n", kRefused}},
                       ParseIoStat);
}

TEST(CgroupCounterFiles, Pressure) {
  ExpectCases<Pressure>(
      {{"some avg10=0.00 avg60=0.00 avg300=0.00 total=1648\n"
        "full avg10=0.00 avg60=0.00 avg300=0.00 total=910\n",
        Pressure{1648, 910}},
       // cpu.pressure of kernels before 5.13 has no "full" line.
       {"some avg10=1.50 avg60=0.10 avg300=0.00 total=77\n", Pressure{77, std::nullopt}},
       {"full avg10=0.00 avg60=0.00 avg300=0.00 total=910\n", kRefused},
       {"some avg10=0.00\n", kRefused},
       {"most avg10=0.00 total=1\n", kRefused},
       {"some total=x\n", kRefused}},
      ParsePressure);
}

}  // namespace
}  // namespace metrics::cgroup
