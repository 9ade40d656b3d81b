#include "metrics/cgroup/proc_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/utils/escape.h"

namespace metrics::cgroup {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kHeading =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop "
    "fifo colls carrier compressed\n";

std::string NetDev(std::string_view lines) { return std::string(kHeading) + std::string(lines); }

TEST(ProcFiles, NetDevInterfaces) {
  struct NetCase {
    std::string name;
    std::string text;
    std::vector<InterfaceCounters> want;
  };
  const std::vector<NetCase> cases = {
      // Recorded in a Docker 20.10 container here.
      {"loopback left out",
       NetDev("    lo:       0       0    0    0    0     0          0         0        0       0 "
              "   0    0    0     0       0          0\n"
              "  eth0:    1510      19    1    2    0     0          0         0      672       8 "
              "   3    4    0     0       0          0\n"),
       {{"eth0", 1510, 19, 1, 2, 672, 8, 3, 4}}},
      {"only loopback (network none)",
       NetDev("    lo:       0       0    0    0    0     0          0         0        0       0 "
              "   0    0    0     0       0          0\n"),
       {}},
      // Kernels before 4.x wrote the first counter right after the colon.
      {"counter glued to the colon",
       NetDev("eth1:12345678901 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0\n"
              "veth-a.1: 1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0\n"),
       {{"eth1", 12345678901, 2, 0, 0, 3, 4, 0, 0}, {"veth-a.1", 1, 2, 0, 0, 3, 4, 0, 0}}},
      {"no interfaces at all", NetDev(""), {}},
  };
  for (const NetCase& c : cases) {
    utils::Result<std::vector<InterfaceCounters>> got = ParseNetDev(c.text);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
  for (std::string_view garbage :
       {"eth0: 1 2 3\n", "eth0 1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0\n",
        "eth0: 1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 x\n", "eth0: 1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0 7\n",
        "a b: 1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0\n", ": 1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0\n"}) {
    utils::Result<std::vector<InterfaceCounters>> got = ParseNetDev(NetDev(garbage));
    ASSERT_FALSE(got) << garbage;
    EXPECT_THAT(got.error().message(), HasSubstr("not an interface")) << garbage;
  }
}

TEST(ProcFiles, ProcessStat) {
  const std::vector<std::pair<std::string, std::optional<ProcessStat>>> cases = {
      {"32120 (sleep) S 32074 32120 32120 0 -1 4194560 98 0 0 0 0 1 0 0 20 0 1 0 1480612 "
       "1658880 1 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 6 0 0 0 0 0\n",
       ProcessStat{32074, 1480612}},
      // A command name may hold blanks and parentheses; the last ')' ends it.
      {"7 (a) b (c) S 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99 0 0\n", ProcessStat{1, 99}},
      {"7 (sleep) S 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0\n", std::nullopt},
      {"7 (sleep) S x 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 99\n", std::nullopt},
      {"garbage", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    utils::Result<ProcessStat> got = ParseProcessStat(text);
    ASSERT_EQ(got.ok(), want.has_value()) << text;
    if (want) {
      EXPECT_EQ(*got, *want) << text;
    }
  }
}

TEST(ProcFiles, HostCpuAsDockerCountsIt) {
  // Recorded here; Docker's system_cpu_usage a moment earlier was 15467400000000. The ticks
  // of user, nice, system, idle, iowait, irq and softirq count, steal and guest do not.
  const std::string recorded =
      "cpu  123061 62108 47010 1310421 988 0 6222 35 0 0\n"
      "cpu0 9520 3969 3057 86260 119 0 405 1 0 0\ncpu1 9520 3969 3057 86260 119 0 405 1 0 0\n"
      "intr 1 2 3\nctxt 4\n";
  utils::Result<HostCpu> host = ParseHostCpu(recorded, 100);
  ASSERT_TRUE(host) << host.error().message();
  EXPECT_EQ(*host, (HostCpu{15498100000000, 2}));
  // ns = ticks * 10^9 / hz without the 64-bit overflow of the product.
  utils::Result<HostCpu> large = ParseHostCpu("cpu  18446744073709 0 0 0 0 0 0 0\n", 1000);
  ASSERT_TRUE(large) << large.error().message();
  EXPECT_EQ(large->system_ns, 18446744073709000000u);
  for (std::string_view bad : {"cpu0 1 2 3 4 5 6 7\n", "cpu  1 2 3\n", "cpu  1 2 3 4 5 6 x\n",
                               "cpu  18446744073710 0 0 0 0 0 0\n"}) {
    EXPECT_FALSE(ParseHostCpu(bad, 1000)) << bad;
  }
  EXPECT_FALSE(ParseHostCpu(recorded, 0));
}

TEST(ProcFiles, MemTotal) {
  EXPECT_EQ(*ParseMemTotal("MemTotal:       24678064 kB\nMemFree: 1 kB\n"), 25270337536u);
  for (std::string_view bad : {"MemFree: 1 kB\n", "MemTotal: 1 MB\n", "MemTotal: x kB\n", ""}) {
    EXPECT_FALSE(ParseMemTotal(bad)) << bad;
  }
}

}  // namespace
}  // namespace metrics::cgroup
