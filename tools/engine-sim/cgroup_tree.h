// The simulated containers as the kernel would show them to the cgroup stats source: a tree of
// a cgroup v2 host with the systemd driver's names, written below a directory given as the
// roots of both /sys/fs/cgroup and /proc. Each container's process is the one its inspect reply
// names (State.Pid), its counters a function of its index, so tests can predict every figure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/utils/result.h"
#include "tools/engine-sim/containers.h"

namespace enginesim {

// The roots a cgroup source reads the tree written at `dir` by.
inline std::string CgroupRootOf(const std::string& dir) { return dir + "/sys/fs/cgroup"; }
inline std::string ProcRootOf(const std::string& dir) { return dir + "/proc"; }

// The cgroup v2 directory of `container` in the tree at `dir`.
std::string CgroupDirOf(const std::string& dir, const SyntheticContainer& container);

// Writes the host's files and those of every container of `containers` below `dir`, as they
// are after `step` seconds: the host's two CPUs have run `step` s each, and every container
// (index + 1) ms and half a second more each step, its CPU figure 50 % from one step to the
// next. A container's memory is (index + 1) MiB.
utils::Error WriteCgroupTree(const std::string& dir,
                             const std::vector<SyntheticContainer>& containers,
                             std::uint64_t step = 0);

}  // namespace enginesim
