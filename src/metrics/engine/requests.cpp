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

}  // namespace metrics::engine
