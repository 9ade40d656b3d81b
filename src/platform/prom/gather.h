#pragma once

#include <memory>
#include <string>
#include <string_view>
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

// The label values of one family's samples, stored back to back in collection order, in blocks
// that never move once written.
class LabelValuePool {
 public:
  void Add(std::string_view value);
  size_t size() const { return values_.size(); }
  std::string_view Get(size_t index) const { return values_[index]; }

 private:
  static constexpr size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_next_ = nullptr;  // the free end of the last block
  size_t block_free_ = 0;
  std::vector<std::string_view> values_;  // into blocks_
};

// The label values of one sample: a run of values in its family's pool.
class LabelValues {
 public:
  LabelValues() = default;
  LabelValues(const LabelValuePool* pool, size_t first, size_t count)
      : pool_(pool), first_(first), count_(count) {}

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::string_view operator[](size_t i) const { return pool_->Get(first_ + i); }

  friend bool operator==(const LabelValues& a, const LabelValues& b) {
    if (a.count_ != b.count_) return false;
    for (size_t i = 0; i < a.count_; ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  // Value by value, in byte order.
  friend bool operator<(const LabelValues& a, const LabelValues& b) {
    for (size_t i = 0; i < a.count_ && i < b.count_; ++i) {
      if (int c = a[i].compare(b[i]); c != 0) return c < 0;
    }
    return a.count_ < b.count_;
  }

 private:
  const LabelValuePool* pool_ = nullptr;
  size_t first_ = 0;
  size_t count_ = 0;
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
  // The samples' label values, kept together so that writing a family reads one block of memory.
  std::unique_ptr<LabelValuePool> label_values = std::make_unique<LabelValuePool>();
};

// What one gather found. Owns everything it refers to, so it outlives the collectors' calls.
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
