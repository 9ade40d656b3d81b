// One line of the engine's event stream, decoded as far as the exporter counts container
// events: what happened, to which container, when, and the container's attributes (its name,
// image and labels) as the event carries them. Docker and podman's compatible API write the same
// shape; they differ in where the exit code and a health status go.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/engine/json_text.h"
#include "pkg/utils/result.h"

namespace metrics {

struct ContainerEvent {
  enum class Kind {
    kStart,   // "start": every start, by a restart policy or by hand
    kDie,     // "die": the container's process ended, with its exit code
    kOom,     // "oom": the kernel's out-of-memory killer acted in the container
    kHealth,  // "health_status": the health check's status changed
    kOther,   // any other container event: counts nothing, but tells that the container changed
  };
  Kind kind = Kind::kOther;
  std::string action;  // as the engine wrote it
  std::string id;
  std::optional<int64_t> exit_code;  // kDie, when the event gives it
  std::string health;                // kHealth: "healthy", "unhealthy", "starting"
  int64_t time_ns = 0;               // "timeNano", else "time" in seconds; 0 when neither
  // The actor's attributes as sent: "name", "image", the container's labels, …
  std::vector<std::pair<std::string, std::string>> attributes;

  // The attribute's value, or null.
  const std::string* Attribute(std::string_view key) const;
};

// The most attributes one event keeps; the rest are dropped.
inline constexpr size_t kMaxEventAttributes = 256;

// The container event on `line` (one JSON object); nothing for an event the exporter does not
// count (of an image, a network, a volume, …, or without a container id). A line that is no
// such object is an error. `reader` keeps its buffers from one line to the next.
utils::Result<std::optional<ContainerEvent>> DecodeContainerEvent(std::string_view line,
                                                                  engine::JsonReader& reader);

}  // namespace metrics
