#include "metrics/cgroup/cgroup_paths.h"

#include "metrics/cgroup/fields.h"
#include "pkg/utils/escape.h"

namespace metrics::cgroup {

namespace {

utils::Error BadLine(std::string_view line, std::string_view why) {
  return utils::Error("cgroup line " + utils::Quote(line) + ": " + std::string(why));
}

// A path as the kernel writes it: absolute, and within the reader's cgroup namespace. A process
// of another namespace reads "/.." components for cgroups above its own root.
bool ReachablePath(std::string_view path) {
  if (path.empty() || path[0] != '/') return false;
  for (size_t pos = 0; pos != std::string_view::npos;) {
    const size_t next = path.find('/', pos + 1);
    const std::string_view part = path.substr(pos + 1, next - pos - 1);
    if (part == ".." || part == ".") return false;
    pos = next;
  }
  return true;
}

}  // namespace

const CgroupPaths::Hierarchy* CgroupPaths::V1Holding(std::string_view controller) const {
  for (const Hierarchy& hierarchy : v1) {
    std::string_view list = hierarchy.controllers;
    while (!list.empty()) {
      const size_t comma = list.find(',');
      if (list.substr(0, comma) == controller) return &hierarchy;
      list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
    }
  }
  return nullptr;
}

utils::Result<CgroupPaths> ParseCgroupPaths(std::string_view text) {
  CgroupPaths paths;
  utils::Error err;
  ForEachLine(text, [&](std::string_view line) {
    const size_t first = line.find(':');
    const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos || !ParseUnsigned(line.substr(0, first))) {
      err = BadLine(line, "not ID:CONTROLLERS:PATH");
      return false;
    }
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = line.substr(second + 1);
    if (!ReachablePath(path)) {
      err = BadLine(line, "the cgroup lies outside this cgroup namespace");
      return false;
    }
    if (controllers.empty()) {
      paths.v2 = std::string(path);
    } else if (!controllers.starts_with("name=")) {
      paths.v1.push_back({std::string(controllers), std::string(path)});
    }
    return true;
  });
  if (err) return err;
  if (paths.v1.empty() && !paths.v2) return utils::Error("cgroup file lists no cgroup");
  return paths;
}

}  // namespace metrics::cgroup
