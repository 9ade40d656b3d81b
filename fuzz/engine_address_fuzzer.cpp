// DOCKER_HOST values.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "metrics/engine/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  utils::Result<metrics::engine::EngineAddress> address =
      metrics::engine::ParseEngineAddress(fuzz::AsText(data, size));
  if (!address) {
    FUZZ_CHECK(!address.error().message().empty());
    return 0;
  }
  if (address->kind == metrics::engine::EngineAddress::Kind::kUnix) {
    FUZZ_CHECK(address->socket_path.size() <= metrics::engine::kMaxUnixSocketPathBytes);
  } else {
    FUZZ_CHECK(!address->base_path.ends_with("/"));
  }
  return 0;
}
