#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/utils/result.h"
#include "platform/prom/metric.h"
#include "platform/prom/registry.h"

namespace prom {

// The label names of one descriptor in byte order, and where each sits among the descriptor's
// own label names.
struct LabelLayout {
  std::vector<std::string> names;
  std::vector<size_t> source_index;  // names[i] == desc.label_names()[source_index[i]]
};

// The label values of one sample in label-name order: the set the collector handed over, shared
// with the other samples that name the same values, read through its layout's order.
class LabelValues {
 public:
  LabelValues() = default;
  LabelValues(LabelValueSet set, const LabelLayout* layout)
      : set_(std::move(set)), order_(&layout->source_index) {}

  size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }
  std::string_view operator[](size_t i) const { return set_[(*order_)[i]]; }

  // Whether both read one shared set in one order, and so hold the same values.
  bool SameViewAs(const LabelValues& other) const {
    if (!set_.SameSetAs(other.set_)) return false;
    return set_.empty() || order_ == other.order_ || *order_ == *other.order_;
  }
  const void* set_identity() const { return set_.identity(); }
  // Whether no value needs an escape in the text format (LabelValueSet::NoneNeedsEscape).
  bool NoneNeedsEscape() const { return set_.NoneNeedsEscape(); }

  friend bool operator==(const LabelValues& a, const LabelValues& b) {
    if (a.size() != b.size()) return false;
    if (a.SameViewAs(b)) return true;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  // Value by value, in byte order: negative, zero or positive as `a` comes before, equals or
  // follows `b`.
  friend int Compare(const LabelValues& a, const LabelValues& b) {
    if (a.SameViewAs(b)) return 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
      if (int c = a[i].compare(b[i]); c != 0) return c;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }
  friend bool operator<(const LabelValues& a, const LabelValues& b) { return Compare(a, b) < 0; }

 private:
  LabelValueSet set_;
  const std::vector<size_t>* order_ = nullptr;
};

// One sample as exposed.
struct Sample {
  const LabelLayout* labels = nullptr;
  LabelValues values;  // in the order of labels->names
  double value = 0;
  size_t sequence = 0;  // position among all samples handed over during the gather
};

// The samples of one metric name. All carry the help text and type of the first one collected.
struct Family {
  std::string name;
  std::string help;
  MetricType type = MetricType::kGauge;
  std::vector<Sample> samples;
};

// What one gather found. Owns or shares everything it refers to, so it outlives the collectors'
// calls.
struct Gathered {
  // Ascending byte order of names, none empty; samples by label count, then label values.
  std::vector<Family> families;
  // One per refused sample, in the order the samples were collected.
  std::vector<utils::Error> errors;
  std::vector<std::unique_ptr<LabelLayout>> layouts;  // what the samples' `labels` point to
};

// Runs each collector of `registry` in registration order and checks every sample against the
// others of the same gather: one help text and one type per name, no repeated name and label
// values. Failing samples are left out and reported in `errors`.
Gathered Gather(const Registry& registry);

// The error of a whole gather: none, the single error itself, or all of them in one text.
utils::Error JoinErrors(const std::vector<utils::Error>& errors);

}  // namespace prom
