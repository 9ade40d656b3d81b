// Where a process's cgroups are: /proc/PID/cgroup names, for each hierarchy, the controllers it
// holds and the process's cgroup in it. A cgroup v1 line reads "4:memory:/docker/ID" (or
// "4:cpu,cpuacct:/..." where controllers share a hierarchy), a named hierarchy
// "1:name=systemd:/...", and the cgroup v2 line "0::/system.slice/docker-ID.scope"; a hybrid host
// lists both kinds. The engines' drivers name the cgroups differently (cgroupfs "/docker/ID",
// systemd "/system.slice/docker-ID.scope", podman "/libpod_parent/libpod-ID" or
// "/machine.slice/libpod-ID.scope"); the file says where each one is, so nothing is guessed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/utils/result.h"

namespace metrics::cgroup {

struct CgroupPaths {
  struct Hierarchy {
    std::string controllers;  // as the file lists them: "cpu,cpuacct"
    std::string path;         // "/docker/ID"
    friend bool operator==(const Hierarchy&, const Hierarchy&) = default;
  };
  std::vector<Hierarchy> v1;      // the v1 hierarchies with controllers, in file order
  std::optional<std::string> v2;  // the cgroup in the v2 hierarchy ("0::"), if listed

  // The v1 hierarchy holding `controller` ("memory"), if any.
  const Hierarchy* V1Holding(std::string_view controller) const;
  friend bool operator==(const CgroupPaths&, const CgroupPaths&) = default;
};

// The paths of /proc/PID/cgroup's text. Fails on a line not of the forms above, and on a path
// outside the reader's cgroup namespace ("/../.."), which the reader cannot reach.
utils::Result<CgroupPaths> ParseCgroupPaths(std::string_view text);

}  // namespace metrics::cgroup
