// The engine's event stream: what happened to containers, kept in arrival order with its time,
// so that a request with "since" gets what it missed, and read by the open streams as it comes.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/engine-sim/containers.h"

namespace enginesim {

// One container event as the engine announces it.
struct ContainerEvent {
  std::string action;  // "create", "start", "die", "oom", "health_status: healthy", "destroy", …
  std::string id;      // the container's id
  std::string name;    // without the leading "/"
  std::string image = "busybox:latest";
  std::optional<int> exit_code;                             // "die" only
  std::vector<std::pair<std::string, std::string>> labels;  // the container's labels
};

// The event's line (JSON and "\n") as the engine of `style` writes it at `time`: Docker's
// attributes carry "exitCode" and the labels, podman's "containerExitCode" and "podId"; podman
// writes a health change as the action "health_status" with the status as an attribute.
std::string EventLine(const ContainerEvent& event, Style style, WallClock::time_point time);

// Nanoseconds since the Unix epoch.
std::int64_t UnixNanos(WallClock::time_point t);

// The "since" of an events request in nanoseconds ("1700000000" or "1700000000.5"); nothing
// when the text is no such time.
std::optional<std::int64_t> ParseSince(std::string_view text);

// The lines of the events so far, the oldest dropped beyond a bound. Positions count every line
// ever appended, so a reader's position stays valid while older lines go.
class EventLog {
 public:
  static constexpr std::size_t kLimit = 1 << 18;

  void Append(std::string line, std::int64_t time_ns);
  // The position of the first line stamped at or after `since_ns`; without one, the end.
  std::uint64_t PositionSince(std::optional<std::int64_t> since_ns) const;
  // Appends lines from `position` on to `out`, stopping after about `max_bytes`; gives the
  // position after the last line taken.
  std::uint64_t Read(std::uint64_t position, std::size_t max_bytes, std::string& out) const;

 private:
  struct Line {
    std::string text;
    std::int64_t time_ns;
  };
  std::deque<Line> lines_;
  std::uint64_t first_ = 0;  // the position of lines_.front()
};

}  // namespace enginesim
