#include "platform/prom/label_value_set.h"

#include <algorithm>
#include <utility>

#include "pkg/utils/utf8.h"

namespace prom {

LabelValueSet::LabelValueSet(std::vector<std::string> values) {
  if (!values.empty()) shared_ = std::make_shared<const Shared>(std::move(values));
}

LabelValueSet::LabelValueSet(std::initializer_list<std::string> values)
    : LabelValueSet(std::vector<std::string>(values)) {}

bool LabelValueSet::AllValidUtf8() const {
  if (!shared_) return true;
  uint8_t state = shared_->utf8.load(std::memory_order_relaxed);
  if (state == Shared::kUnchecked) {
    bool valid =
        std::all_of(begin(), end(), [](const std::string& v) { return utils::IsValidUtf8(v); });
    state = valid ? Shared::kValid : Shared::kInvalid;
    shared_->utf8.store(state, std::memory_order_relaxed);
  }
  return state == Shared::kValid;
}

bool operator==(const LabelValueSet& set, const std::vector<std::string>& values) {
  return std::equal(set.begin(), set.end(), values.begin(), values.end());
}

}  // namespace prom
