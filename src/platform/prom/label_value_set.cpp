#include "platform/prom/label_value_set.h"

#include <algorithm>
#include <utility>

#include "pkg/utils/utf8.h"
#include "platform/prom/text_format.h"

namespace prom {

LabelValueSet::LabelValueSet(std::vector<std::string> values) {
  if (!values.empty()) shared_ = std::make_shared<const Shared>(std::move(values));
}

LabelValueSet::LabelValueSet(std::initializer_list<std::string> values)
    : LabelValueSet(std::vector<std::string>(values)) {}

template <class Holds>
bool LabelValueSet::Every(std::atomic<uint8_t>& answer, Holds&& holds) const {
  uint8_t state = answer.load(std::memory_order_relaxed);
  if (state == Shared::kUnchecked) {
    state = std::all_of(begin(), end(), holds) ? Shared::kValid : Shared::kInvalid;
    answer.store(state, std::memory_order_relaxed);
  }
  return state == Shared::kValid;
}

bool LabelValueSet::AllValidUtf8() const {
  if (!shared_) return true;
  return Every(shared_->utf8, [](const std::string& v) { return utils::IsValidUtf8(v); });
}

bool LabelValueSet::NoneNeedsEscape() const {
  if (!shared_) return true;
  return Every(shared_->plain, [](const std::string& v) { return !NeedsLabelEscape(v); });
}

bool operator==(const LabelValueSet& set, const std::vector<std::string>& values) {
  return std::equal(set.begin(), set.end(), values.begin(), values.end());
}

}  // namespace prom
