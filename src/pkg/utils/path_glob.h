// Expanding a file path whose components may be wildcard patterns, as a shell expands
// "/run/user/*/podman/podman.sock": a component with a wildcard is matched (by GlobMatch) against
// the names of its directory, a name beginning with "." only by a pattern beginning with ".";
// the other components are taken as they are, and a path counts once it exists. The walk is
// bounded whatever the file system holds: at most kMaxNamesPerDirectory names read from any one
// directory, at most kMaxCandidatePaths paths followed at any depth, at most `max_matches` paths
// given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/utils/result.h"

namespace utils {

inline constexpr size_t kMaxNamesPerDirectory = 4096;
inline constexpr size_t kMaxCandidatePaths = 4096;

struct PathMatch {
  std::string path;  // an existing path the pattern matches
  // What the wildcard components matched, each without its literal beginning and end, joined
  // by "-": "1000" for /run/user/1000/podman/podman.sock under /run/user/*/podman/podman.sock.
  std::string wildcards;
  friend bool operator==(const PathMatch&, const PathMatch&) = default;
};

struct PathExpansion {
  std::vector<PathMatch> matches;  // in the order of their paths
  bool truncated = false;          // a bound was reached: more paths may match
  // Paths the walk could not look into or check, each with the reason ("/run/user/1000:
  // permission denied"); a missing path is no problem, only no match.
  std::vector<std::string> unreadable;
};

// True when `path` holds a wildcard: "*", "?" or "[". (Within a pattern, "\" takes the next
// character literally.)
bool HasWildcards(std::string_view path);

// Why `pattern` cannot be expanded (not an absolute path, a component CheckGlob refuses), or no
// error.
Error CheckPathGlob(std::string_view pattern);

// The existing paths `pattern` matches, at most `max_matches`; the error of CheckPathGlob.
Result<PathExpansion> ExpandPathGlob(std::string_view pattern, size_t max_matches);

}  // namespace utils
