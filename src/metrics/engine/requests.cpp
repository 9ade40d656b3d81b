#include "metrics/engine/requests.h"

#include "metrics/engine/client.h"

namespace metrics::engine {

ApiRequest ContainerListRequest(bool all) { return {"/containers/json", all ? "all=1" : ""}; }

ApiRequest ContainerStatsRequest(std::string_view id, bool one_shot) {
  return {"/containers/" + EscapePath(id) + "/stats",
          one_shot ? "stream=0&one-shot=1" : "stream=0"};
}

ApiRequest ContainerInspectRequest(std::string_view id) {
  return {"/containers/" + EscapePath(id) + "/json", {}};
}

ApiRequest ContainerEventsRequest(std::optional<int64_t> since) {
  // filters={"type":["container"]}
  std::string query = "filters=%7B%22type%22%3A%5B%22container%22%5D%7D";
  if (since) query += "&since=" + std::to_string(*since);
  return {"/events", std::move(query)};
}

}  // namespace metrics::engine
