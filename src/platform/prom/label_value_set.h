#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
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

  size_t size() const { return shared_ ? shared_->values.size() : 0; }
  bool empty() const { return size() == 0; }
  const std::string& operator[](size_t i) const { return shared_->values[i]; }
  const std::string* begin() const { return shared_ ? shared_->values.data() : nullptr; }
  const std::string* end() const { return begin() + size(); }

  // Whether every value is valid UTF-8; worked out once per set, however many samples share it.
  bool AllValidUtf8() const;
  // Whether no value holds a character the text format escapes (backslash, line feed, double
  // quote); worked out once per set, so the samples that share it are written without a scan.
  bool NoneNeedsEscape() const;
  // Whether both refer to one shared set (and so hold the same values in the same order).
  bool SameSetAs(const LabelValueSet& other) const { return shared_ == other.shared_; }
  // Identifies the shared set while it lives; null when there are no values.
  const void* identity() const { return shared_.get(); }

  friend bool operator==(const LabelValueSet& set, const std::vector<std::string>& values);

 private:
  struct Shared {
    explicit Shared(std::vector<std::string> v) : values(std::move(v)) {}
    const std::vector<std::string> values;
    enum : uint8_t { kUnchecked, kValid, kInvalid };
    mutable std::atomic<uint8_t> utf8{kUnchecked};   // the same answer from any thread
    mutable std::atomic<uint8_t> plain{kUnchecked};  // no value needs an escape
  };
  // Whether `holds` is true of every value, worked out once and kept in `answer`.
  template <class Holds>
  bool Every(std::atomic<uint8_t>& answer, Holds&& holds) const;

  std::shared_ptr<const Shared> shared_;  // null when there are none
};

}  // namespace prom
