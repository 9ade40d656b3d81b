#pragma once

#include <memory>
#include <string>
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

// One sample as exposed.
struct Sample {
  const LabelLayout* labels = nullptr;
  std::vector<std::string> values;  // label values, in the order of labels->names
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
