// Splits the engine's event stream into lines as its bytes arrive and decodes each one. A line
// is bounded: one longer than the bound is dropped whole (its bytes are skipped until the next
// line begins) with one problem, so the reader never holds more than one bounded line.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "metrics/container_event.h"
#include "metrics/engine/json_text.h"

namespace metrics {

// The longest event line read; real events take a few hundred bytes, a few KiB with many labels.
inline constexpr size_t kMaxEventLineBytes = 64 * 1024;

class EventStreamReader {
 public:
  using EventSink = std::function<void(const ContainerEvent&)>;
  using ProblemSink = std::function<void(std::string_view problem)>;

  explicit EventStreamReader(size_t max_line_bytes = kMaxEventLineBytes)
      : max_line_bytes_(max_line_bytes) {}

  // Reads `bytes`, the next piece of the stream: each container event whose line ends in it
  // goes to `event`, each line that cannot be read to `problem`. Events the exporter does not
  // count and empty lines go nowhere.
  void Feed(std::string_view bytes, const EventSink& event, const ProblemSink& problem);
  // A new stream: the part of a line the last one left is dropped.
  void Reset();

 private:
  void Line(std::string_view line, const EventSink& event, const ProblemSink& problem);

  const size_t max_line_bytes_;
  std::string line_;       // the line begun so far
  bool dropping_ = false;  // the line begun is too long: skipped to its end
  engine::JsonReader json_;
};

}  // namespace metrics
