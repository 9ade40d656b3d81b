#include "platform/prom/label_value_set.h"

#include <algorithm>
#include <utility>

namespace prom {

LabelValueSet::LabelValueSet(std::vector<std::string> values) {
  if (!values.empty())
    values_ = std::make_shared<const std::vector<std::string>>(std::move(values));
}

LabelValueSet::LabelValueSet(std::initializer_list<std::string> values)
    : LabelValueSet(std::vector<std::string>(values)) {}

bool operator==(const LabelValueSet& set, const std::vector<std::string>& values) {
  return std::equal(set.begin(), set.end(), values.begin(), values.end());
}

}  // namespace prom
