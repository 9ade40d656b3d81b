// The requests the collector sends to the engine: each one's API path and query.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace metrics::engine {

struct ApiRequest {
  std::string path;   // under the API version, "/containers/json"
  std::string query;  // "" for none
};

// The list of the running containers, or with `all` of every container.
ApiRequest ContainerListRequest(bool all);
// One stats sample of container `id`, not streamed; `one_shot` asks for Docker's one-shot answer.
ApiRequest ContainerStatsRequest(std::string_view id, bool one_shot);
// The inspect reply of container `id`.
ApiRequest ContainerInspectRequest(std::string_view id);
// The engine's stream of container events, from `since` (Unix seconds) when given, else from
// now on.
ApiRequest ContainerEventsRequest(std::optional<int64_t> since);

}  // namespace metrics::engine
