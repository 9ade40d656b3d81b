// The cgroup and /proc files the cgroup source reads: every parser over the same bytes, since
// a file of one kind may hold anything another kind holds.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "metrics/cgroup/cgroup_paths.h"
#include "metrics/cgroup/counter_files.h"
#include "metrics/cgroup/proc_files.h"

namespace {

using namespace metrics::cgroup;

void CheckPaths(std::string_view text) {
  utils::Result<CgroupPaths> paths = ParseCgroupPaths(text);
  if (!paths) return;
  FUZZ_CHECK(!paths->v1.empty() || paths->v2);
  // A path is joined to the cgroup root: it must stay below it.
  auto below_root = [](std::string_view path) {
    return path.starts_with('/') && path.find("/../") == std::string_view::npos &&
           !path.ends_with("/..");
  };
  for (const CgroupPaths::Hierarchy& h : paths->v1) {
    FUZZ_CHECK(below_root(h.path));
    FUZZ_CHECK(!h.controllers.empty());
  }
  if (paths->v2) FUZZ_CHECK(below_root(*paths->v2));
}

void CheckNetDev(std::string_view text) {
  utils::Result<std::vector<InterfaceCounters>> interfaces = ParseNetDev(text);
  if (!interfaces) return;
  for (const InterfaceCounters& i : *interfaces) {
    FUZZ_CHECK(!i.name.empty() && i.name != "lo");
    FUZZ_CHECK(i.name.find_first_of(": \t\n") == std::string::npos);
  }
}

void CheckCounters(std::string_view text) {
  utils::Result<uint64_t> limit = ParseLimitFile(text);
  utils::Result<uint64_t> counter = ParseCounterFile(text);
  FUZZ_CHECK(!counter || (limit && *limit == *counter));
  utils::Result<uint64_t> percpu = ParsePercpuCount(text);
  FUZZ_CHECK(!percpu || *percpu <= text.size() / 2 + 1);
  (void)CounterOfKey(text, "oom_kill");
  (void)ParseBlkioBytes(text);
  (void)ParseIoStat(text);
  (void)ParsePressure(text);
}

void CheckProc(std::string_view text) {
  utils::Result<HostCpu> host = ParseHostCpu(text, 100);
  FUZZ_CHECK(!host || host->online_cpus <= text.size());
  (void)ParseProcessStat(text);
  (void)ParseMemTotal(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);
  CheckPaths(text);
  CheckNetDev(text);
  CheckCounters(text);
  CheckProc(text);
  return 0;
}
