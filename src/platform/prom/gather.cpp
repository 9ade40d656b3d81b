#include "platform/prom/gather.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "pkg/utils/format.h"
#include "platform/prom/proto_text.h"

namespace prom {
namespace {

std::unique_ptr<LabelLayout> NewLabelLayout(const Desc& desc) {
  auto layout = std::make_unique<LabelLayout>();
  const std::vector<std::string>& names = desc.label_names();
  layout->source_index.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) layout->source_index[i] = i;
  std::sort(layout->source_index.begin(), layout->source_index.end(),
            [&](size_t a, size_t b) { return names[a] < names[b]; });
  for (size_t index : layout->source_index) layout->names.push_back(names[index]);
  return layout;
}

std::string TypeMismatchText(MetricType family_type) {
  switch (family_type) {
    case MetricType::kCounter:
      return "collected metric %s %s should be a Counter";
    case MetricType::kUntyped:
      return "collected metric %s %s should be Untyped";
    case MetricType::kGauge:
      break;
  }
  return "collected metric %s %s should be a Gauge";
}

// Exposition order, refined so that samples with the same label names and values end up next to
// each other with the first collected in front.
bool SampleBefore(const Sample& a, const Sample& b) {
  if (a.values.size() != b.values.size()) return a.values.size() < b.values.size();
  if (int c = Compare(a.values, b.values); c != 0) return c < 0;
  if (a.labels != b.labels && a.labels->names != b.labels->names) {
    return a.labels->names < b.labels->names;
  }
  return a.sequence < b.sequence;
}

// The exposition order of one family's samples, kept to sort the next family with: a collector
// usually sends every family for the same label sets in the same order (one set per container),
// and such a family sorts exactly as the last one did. A family that leaves out some of those
// sets (a figure only some containers have) takes the order of the ones it has, and leaves the
// memo to the families after it.
class SortMemo {
 public:
  // Puts `samples`, in the order they were collected, into exposition order.
  void Sort(std::vector<Sample>& samples) {
    const LabelLayout* layout = CommonLayout(samples);
    const std::vector<uint32_t>* order = &order_;
    if (Matches(samples, layout)) {
      // the memo's order as it is
    } else if (SubsetOrder(samples, layout)) {
      order = &subset_order_;
    } else {
      Remember(samples, layout);
    }
    std::vector<Sample> sorted;
    sorted.reserve(samples.size());
    for (uint32_t index : *order) sorted.push_back(std::move(samples[index]));
    samples.swap(sorted);
  }

 private:
  // One layout for every sample, so that a set's identity stands for the values it shows.
  static const LabelLayout* CommonLayout(const std::vector<Sample>& samples) {
    const LabelLayout* layout = samples.empty() ? nullptr : samples.front().labels;
    for (const Sample& sample : samples) {
      if (sample.labels != layout) return nullptr;
    }
    return layout;
  }

  bool SameLayout(const LabelLayout* layout) const {
    return layout && layout_ && layout->names == layout_->names &&
           layout->source_index == layout_->source_index;
  }

  bool Matches(const std::vector<Sample>& samples, const LabelLayout* layout) const {
    if (samples.size() != sets_.size() || !SameLayout(layout)) return false;
    for (size_t i = 0; i < samples.size(); ++i) {
      if (samples[i].values.set_identity() != sets_[i]) return false;
    }
    return true;
  }

  // When the samples' sets are some of the memo's, in the memo's collection order, fills
  // subset_order_ with their exposition order, the memo's order restricted to them.
  bool SubsetOrder(const std::vector<Sample>& samples, const LabelLayout* layout) {
    if (samples.empty() || samples.size() >= sets_.size() || !SameLayout(layout)) return false;
    marks_.assign(sets_.size(), 0);  // per memo sample: 1 + the index of the sample it is
    size_t next = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const void* set = samples[i].values.set_identity();
      while (next < sets_.size() && sets_[next] != set) ++next;
      if (next == sets_.size()) return false;
      marks_[next++] = static_cast<uint32_t>(i + 1);
    }
    subset_order_.clear();
    for (uint32_t index : order_) {
      if (marks_[index] != 0) subset_order_.push_back(marks_[index] - 1);
    }
    return true;
  }

  void Remember(const std::vector<Sample>& samples, const LabelLayout* layout) {
    order_.resize(samples.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<uint32_t>(i);
    std::sort(order_.begin(), order_.end(),
              [&](uint32_t a, uint32_t b) { return SampleBefore(samples[a], samples[b]); });
    layout_ = layout;
    sets_.clear();
    if (!layout_) return;  // nothing to compare the next family with
    for (const Sample& sample : samples) sets_.push_back(sample.values.set_identity());
  }

  std::vector<uint32_t> order_;
  const LabelLayout* layout_ = nullptr;
  std::vector<const void*> sets_;
  std::vector<uint32_t> subset_order_;  // the order of the last family SubsetOrder took
  std::vector<uint32_t> marks_;
};

bool SameLabels(const Sample& a, const Sample& b) {
  return a.values == b.values && a.labels->names == b.labels->names;
}

// The sink of one gather: checks each sample as it arrives and files it under its name.
class GatherSink : public Sink {
 public:
  void Send(ConstMetric metric) override {
    std::lock_guard lock(mu_);
    size_t sequence = next_sequence_++;
    if (utils::Error err = CheckMetric(metric)) return Refuse(sequence, std::move(err));
    const Desc& desc = *metric.desc;
    const DescEntry& entry = EntryOf(desc, metric.type);
    Family& family = *entry.family;
    Sample sample{entry.layout.get(),
                  LabelValues(std::move(metric.label_values), entry.layout.get()), metric.value,
                  sequence};
    if (!entry.same_help) {
      return Refuse(
          sequence,
          utils::Sprintf("collected metric %s %s has help %q but should have %q", desc.name(),
                         CompactSampleText(sample, metric.type), desc.help(), family.help));
    }
    if (family.type != metric.type) {
      return Refuse(sequence, utils::Sprintf(TypeMismatchText(family.type), desc.name(),
                                             CompactSampleText(sample, metric.type)));
    }
    family.samples.push_back(std::move(sample));
  }

  void CollectFrom(Collector& collector) {
    try {
      collector.Collect(*this);
    } catch (const std::exception& e) {
      std::lock_guard lock(mu_);
      Refuse(next_sequence_++, utils::Sprintf("collector failed: %s", e.what()));
    }
  }

  Gathered Finish() && {
    Gathered out;
    SortMemo memo;
    for (Family& family : families_) {
      SortAndDeduplicate(family, memo);
      if (!family.samples.empty()) out.families.push_back(std::move(family));
    }
    std::sort(out.families.begin(), out.families.end(),
              [](const Family& a, const Family& b) { return a.name < b.name; });
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [sequence, err] : errors_) out.errors.push_back(std::move(err));
    for (auto& [desc, entry] : entries_) out.layouts.push_back(std::move(entry.layout));
    return out;
  }

 private:
  // Samples built by hand, without NewConstGauge, get the same checks here.
  static utils::Error CheckMetric(const ConstMetric& metric) {
    if (metric.desc == nullptr) return utils::Error("collected metric without a descriptor");
    if (metric.desc->err()) return metric.desc->err();
    return CheckLabelValues(*metric.desc, metric.label_values);
  }

  void Refuse(size_t sequence, utils::Error err) { errors_.emplace_back(sequence, std::move(err)); }
  void Refuse(size_t sequence, std::string text) {
    Refuse(sequence, utils::Error(std::move(text)));
  }

  // What a descriptor's samples share: their family, label layout, and whether the descriptor's
  // help text is the family's.
  struct DescEntry {
    Family* family = nullptr;
    std::unique_ptr<LabelLayout> layout;
    bool same_help = true;
  };

  // The entry of `desc`, made on its first sample, whose type a new family takes.
  const DescEntry& EntryOf(const Desc& desc, MetricType type) {
    if (&desc == last_desc_) return *last_entry_;
    DescEntry& entry = entries_[&desc];
    if (!entry.family) {
      entry.family = &FamilyOf(desc, type);
      entry.layout = NewLabelLayout(desc);
      entry.same_help = entry.family->help == desc.help();
    }
    last_desc_ = &desc;
    last_entry_ = &entry;
    return entry;
  }

  Family& FamilyOf(const Desc& desc, MetricType type) {
    auto it = family_index_.find(desc.name());
    if (it != family_index_.end()) return *it->second;
    Family& family = families_.emplace_back();
    family.name = desc.name();
    family.help = desc.help();
    family.type = type;
    family_index_.emplace(family.name, &family);
    return family;
  }

  // Sorts the samples for the exposition and refuses each repeat of a name and label values
  // after its first collection.
  void SortAndDeduplicate(Family& family, SortMemo& memo) {
    std::vector<Sample>& samples = family.samples;
    memo.Sort(samples);
    auto kept = samples.begin();
    for (auto it = samples.begin(); it != samples.end(); ++it) {
      if (kept != samples.begin() && SameLabels(*(kept - 1), *it)) {
        Refuse(it->sequence,
               utils::Sprintf(
                   "collected metric %q { %s} was collected before with the same name and label "
                   "values",
                   family.name, CompactSampleText(*it, family.type)));
        continue;
      }
      if (kept != it) *kept = std::move(*it);
      ++kept;
    }
    samples.erase(kept, samples.end());
  }

  // Guards everything below: a collector may send from several threads of its own.
  std::mutex mu_;
  size_t next_sequence_ = 0;
  std::deque<Family> families_;  // stable addresses: family_index_ keys view their names
  std::unordered_map<std::string_view, Family*> family_index_;
  // Per descriptor; the descriptors outlive the gather, so their addresses identify them.
  std::unordered_map<const Desc*, DescEntry> entries_;
  const Desc* last_desc_ = nullptr;
  const DescEntry* last_entry_ = nullptr;
  std::vector<std::pair<size_t, utils::Error>> errors_;
};

}  // namespace

Gathered Gather(const Registry& registry) {
  GatherSink sink;
  for (const std::shared_ptr<Collector>& collector : registry.Collectors()) {
    sink.CollectFrom(*collector);
  }
  return std::move(sink).Finish();
}

utils::Error JoinErrors(const std::vector<utils::Error>& errors) {
  if (errors.empty()) return {};
  if (errors.size() == 1) return errors.front();
  std::string text = utils::Sprintf("%d error(s) occurred:", errors.size());
  for (const utils::Error& err : errors) text += utils::Sprintf("\n* %s", err);
  return utils::Error(std::move(text));
}

}  // namespace prom
