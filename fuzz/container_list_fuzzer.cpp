// The engine's list of running containers: decoding and the label names taken from it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "metrics/container_list.h"
#include "pkg/utils/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto list = metrics::DecodeContainerList(std::string(fuzz::AsText(data, size)));
  if (!list) {
    FUZZ_CHECK(!list.error().message().empty());
    return 0;
  }
  for (const metrics::ContainerSummary& summary : *list) {
    // Both become label values. The name loses its first byte, which the engine always writes
    // as "/"; after any other first byte the name may be cut inside a character, and the
    // library then refuses the container's samples.
    FUZZ_CHECK(utils::IsValidUtf8(summary.ID));
    FUZZ_CHECK(utils::IsValidUtf8(summary.FirstName));
    if (summary.FirstName.starts_with('/')) {
      FUZZ_CHECK(utils::IsValidUtf8(metrics::ContainerName(summary)));
    }
  }
  return 0;
}
