// The engine's event stream as it arrives, in pieces of any size, read under a small line
// bound: every event that comes out has an id and an action, a line past the bound is dropped
// with one problem, and the reader never holds more than the bound of a line it keeps.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "metrics/event_stream_reader.h"
#include "metrics/event_tracker.h"

namespace {

constexpr size_t kLineBound = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size.
  const size_t piece = 1 + data[0] % 128;
  std::string_view stream = fuzz::AsText(data + 1, size - 1);
  metrics::EventStreamReader reader(kLineBound);
  metrics::EventTracker tracker(8);
  size_t lines = 1;
  for (char c : stream) lines += c == '\n';
  size_t events = 0, problems = 0;
  for (size_t at = 0; at < stream.size(); at += piece) {
    reader.Feed(
        stream.substr(at, piece),
        [&](const metrics::ContainerEvent& e) {
          FUZZ_CHECK(!e.id.empty() && !e.action.empty());
          FUZZ_CHECK(e.attributes.size() <= metrics::kMaxEventAttributes);
          ++events;
          tracker.Count(e);
        },
        [&](std::string_view problem) {
          FUZZ_CHECK(!problem.empty());
          ++problems;
        });
  }
  // At most one outcome a line, and the tracker within its bound.
  FUZZ_CHECK(events + problems <= lines);
  FUZZ_CHECK(tracker.Containers().size() <= 8);
  return 0;
}
