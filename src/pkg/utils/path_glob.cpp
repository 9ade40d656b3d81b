#include "pkg/utils/path_glob.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "pkg/utils/errno_text.h"
#include "pkg/utils/format.h"
#include "pkg/utils/glob.h"

namespace utils {
namespace {

constexpr std::string_view kWildcards = "*?[";

// A path the walk follows, with what the wildcards matched on the way there.
struct Candidate {
  std::string path;  // "" for the root
  std::string wildcards;
};

std::vector<std::string_view> ComponentsOf(std::string_view path) {
  std::vector<std::string_view> components;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view component = path.substr(0, slash);
    if (!component.empty()) components.push_back(component);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return components;
}

// The name a component without wildcards but with escapes stands for.
std::string Unescaped(std::string_view component) {
  std::string name;
  for (size_t i = 0; i < component.size(); ++i) {
    if (component[i] == '\\' && i + 1 < component.size()) ++i;
    name += component[i];
  }
  return name;
}

// What the wildcards of `pattern` matched in `name`: the name without the literal text before
// the pattern's first special character and after its last.
std::string_view WildcardPart(std::string_view pattern, std::string_view name) {
  const size_t first = pattern.find_first_of("*?[\\");
  const size_t last = pattern.find_last_of("*?]\\");
  const size_t prefix = first;
  const size_t suffix = last == std::string_view::npos ? 0 : pattern.size() - last - 1;
  if (prefix + suffix > name.size()) return name;
  return name.substr(prefix, name.size() - prefix - suffix);
}

std::string Joined(std::string_view earlier, std::string_view part) {
  if (earlier.empty()) return std::string(part);
  return std::string(earlier) + "-" + std::string(part);
}

bool Missing(int error_number) { return error_number == ENOENT || error_number == ENOTDIR; }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Walks the pattern's components one after another over every candidate path.
class Walk {
 public:
  explicit Walk(PathExpansion& out) : out_(out) {}

  void Literal(std::string_view component) {
    const std::string name = Unescaped(component);
    for (Candidate& candidate : candidates_) candidate.path += "/" + name;
  }

  void Pattern(std::string_view component) {
    std::vector<Candidate> next;
    for (const Candidate& candidate : candidates_) {
      for (std::string& name : MatchingNames(candidate.path, component)) {
        if (next.size() == kMaxCandidatePaths) {
          out_.truncated = true;
          break;
        }
        next.push_back({candidate.path + "/" + name,
                        Joined(candidate.wildcards, WildcardPart(component, name))});
      }
    }
    candidates_ = std::move(next);
  }

  // The candidates that exist, at most `max_matches`.
  void Finish(size_t max_matches) {
    for (Candidate& candidate : candidates_) {
      struct stat st;
      if (::stat(candidate.path.c_str(), &st) != 0) {
        if (!Missing(errno)) Unreadable(candidate.path, errno);
        continue;
      }
      if (out_.matches.size() == max_matches) {
        out_.truncated = true;
        break;
      }
      out_.matches.push_back({std::move(candidate.path), std::move(candidate.wildcards)});
    }
  }

 private:
  // The names in directory `dir` ("" for the root) that `pattern` matches, in order.
  std::vector<std::string> MatchingNames(const std::string& dir, std::string_view pattern) {
    std::vector<std::string> names;
    const std::string at = dir.empty() ? "/" : dir;
    std::unique_ptr<DIR, DirCloser> stream(::opendir(at.c_str()));
    if (!stream) {
      if (!Missing(errno)) Unreadable(at, errno);
      return names;
    }
    const bool dot_pattern = pattern.starts_with('.');
    size_t read = 0;
    while (const dirent* entry = ::readdir(stream.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (++read > kMaxNamesPerDirectory) {
        out_.truncated = true;
        break;
      }
      if (name.starts_with('.') && !dot_pattern) continue;
      if (GlobMatch(pattern, name)) names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void Unreadable(const std::string& path, int error_number) {
    out_.unreadable.push_back(path + ": " + ErrnoText(error_number));
  }

  PathExpansion& out_;
  std::vector<Candidate> candidates_{Candidate{}};
};

}  // namespace

bool HasWildcards(std::string_view path) {
  return path.find_first_of(kWildcards) != std::string_view::npos;
}

Error CheckPathGlob(std::string_view pattern) {
  if (!pattern.starts_with('/')) return Error(Sprintf("%q is not an absolute path", pattern));
  for (std::string_view component : ComponentsOf(pattern)) {
    if (Error err = CheckGlob(component)) {
      return Error(Sprintf("%q: %s", pattern, err.message()));
    }
  }
  return {};
}

Result<PathExpansion> ExpandPathGlob(std::string_view pattern, size_t max_matches) {
  if (Error err = CheckPathGlob(pattern)) return err;
  const std::vector<std::string_view> components = ComponentsOf(pattern);
  PathExpansion out;
  Walk walk(out);
  for (std::string_view component : components) {
    if (HasWildcards(component)) {
      walk.Pattern(component);
    } else {
      walk.Literal(component);
    }
  }
  walk.Finish(max_matches);
  return out;
}

}  // namespace utils
