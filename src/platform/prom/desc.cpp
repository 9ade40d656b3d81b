/*
 * Checks the metric name, then each label name, then repeats, and reports the first failure.
 * Desc's constructor stores the result, and a gather refuses samples whose descriptor carries an
 * error, so a bad name surfaces when samples are collected rather than at construction.
 */
#include "platform/prom/desc.h"

#include <algorithm>
#include <string_view>

#include "pkg/utils/ascii.h"
#include "pkg/utils/format.h"

namespace prom {
namespace {

bool IsNameStart(char c) { return utils::IsAlphaAscii(c) || c == '_'; }

bool IsValidMetricName(std::string_view name) {
  // The empty test comes first because name[0] and begin() + 1 need at least one character.
  if (name.empty() || !(IsNameStart(name[0]) || name[0] == ':')) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [](char c) { return IsNameStart(c) || utils::IsDigitAscii(c) || c == ':'; });
}

bool IsValidLabelName(std::string_view name) {
  if (name.empty() || !IsNameStart(name[0]) || name.starts_with("__")) return false;
  return std::all_of(name.begin() + 1, name.end(),
                     [](char c) { return IsNameStart(c) || utils::IsDigitAscii(c); });
}

// Takes a copy because sorting must not disturb the descriptor's order, which label values follow
// by position; sorted, equal names become neighbours.
bool HasRepeatedName(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return std::adjacent_find(names.begin(), names.end()) != names.end();
}

}  // namespace

utils::Error ValidateDesc(const std::string& name, const std::vector<std::string>& label_names) {
  if (!IsValidMetricName(name)) {
    return utils::Error(utils::Sprintf("%q is not a valid metric name", name));
  }
  for (const std::string& label : label_names) {
    if (!IsValidLabelName(label)) {
      return utils::Error(
          utils::Sprintf("%q is not a valid label name for metric %q", label, name));
    }
  }
  if (HasRepeatedName(label_names)) {
    return utils::Error(utils::Sprintf("duplicate label names for metric %q", name));
  }
  return {};
}

}  // namespace prom
