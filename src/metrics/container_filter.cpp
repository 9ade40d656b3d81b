#include "metrics/container_filter.h"

#include <algorithm>

#include "pkg/utils/format.h"
#include "pkg/utils/glob.h"

namespace metrics {

namespace {

constexpr std::string_view kRuleForms = "name=GLOB, image=GLOB, label=KEY or label=KEY=VALUE";

utils::Error Unreadable(std::string_view why) {
  return utils::Error(utils::Sprintf("%s (a rule is %s)", why, kRuleForms));
}

utils::Result<ContainerRule> GlobRule(ContainerRule::Kind kind, std::string_view pattern) {
  if (utils::Error err = utils::CheckGlob(pattern)) return Unreadable(err.message());
  return ContainerRule{kind, std::string(pattern), {}, {}};
}

}  // namespace

utils::Result<ContainerRule> ParseContainerRule(std::string_view text) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return Unreadable("no \"=\"");
  const std::string_view field = text.substr(0, equals);
  const std::string_view rest = text.substr(equals + 1);
  if (field == "name") return GlobRule(ContainerRule::Kind::kName, rest);
  if (field == "image") return GlobRule(ContainerRule::Kind::kImage, rest);
  if (field != "label") return Unreadable(utils::Sprintf("unknown field %q", field));
  const size_t second = rest.find('=');
  ContainerRule rule{ContainerRule::Kind::kLabel, {}, std::string(rest.substr(0, second)), {}};
  if (rule.key.empty()) return Unreadable("no label key");
  if (second != std::string_view::npos) rule.value = std::string(rest.substr(second + 1));
  return rule;
}

bool RuleMatches(const ContainerRule& rule, const ContainerSummary& container) {
  switch (rule.kind) {
    case ContainerRule::Kind::kName:
      return utils::GlobMatch(rule.pattern, ContainerName(container));
    case ContainerRule::Kind::kImage:
      return utils::GlobMatch(rule.pattern, container.Image);
    case ContainerRule::Kind::kLabel: {
      const std::string* value = LabelValue(container, rule.key);
      return value && (!rule.value || *value == *rule.value);
    }
  }
  return false;
}

bool ContainerFilter::Watches(const ContainerSummary& container) const {
  auto matches = [&](const ContainerRule& rule) { return RuleMatches(rule, container); };
  if (!include.empty() && std::none_of(include.begin(), include.end(), matches)) return false;
  return std::none_of(exclude.begin(), exclude.end(), matches);
}

}  // namespace metrics
