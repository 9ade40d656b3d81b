#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace prom {

// The label values of one or more samples, in the order of their descriptor's label names.
// Immutable and shared: the samples a collector hands over for one container can all refer to
// one set, and a gather keeps the set alive rather than copying its texts.
class LabelValueSet {
 public:
  LabelValueSet() = default;
  LabelValueSet(std::vector<std::string> values);            // NOLINT: a list of texts is a set
  LabelValueSet(std::initializer_list<std::string> values);  // NOLINT: so is a braced list

  size_t size() const { return values_ ? values_->size() : 0; }
  bool empty() const { return size() == 0; }
  const std::string& operator[](size_t i) const { return (*values_)[i]; }
  const std::string* begin() const { return values_ ? values_->data() : nullptr; }
  const std::string* end() const { return begin() + size(); }

  friend bool operator==(const LabelValueSet& set, const std::vector<std::string>& values);

 private:
  std::shared_ptr<const std::vector<std::string>> values_;  // null when there are none
};

}  // namespace prom
