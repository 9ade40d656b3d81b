// Which containers a pass watches: the `include` and `exclude` rules of the `containers`
// section. A rule is "name=GLOB" (the name without its leading "/"), "image=GLOB",
// "label=KEY" (the label is set) or "label=KEY=VALUE"; globs are the shell's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/container_summary.h"
#include "pkg/utils/result.h"

namespace metrics {

struct ContainerRule {
  enum class Kind { kName, kImage, kLabel };
  Kind kind = Kind::kName;
  std::string pattern;               // the glob of a name or image rule
  std::string key;                   // a label rule's key
  std::optional<std::string> value;  // a label rule's value, when it names one
  friend bool operator==(const ContainerRule&, const ContainerRule&) = default;
};

// The rule written as `text`, or why it cannot be read.
utils::Result<ContainerRule> ParseContainerRule(std::string_view text);

// True when `rule` matches the container.
bool RuleMatches(const ContainerRule& rule, const ContainerSummary& container);

struct ContainerFilter {
  std::vector<ContainerRule> include;  // none: every container is included
  std::vector<ContainerRule> exclude;
  friend bool operator==(const ContainerFilter&, const ContainerFilter&) = default;

  bool empty() const { return include.empty() && exclude.empty(); }
  // True when the container matches some include rule (or there is none) and no exclude rule.
  bool Watches(const ContainerSummary& container) const;
};

}  // namespace metrics
