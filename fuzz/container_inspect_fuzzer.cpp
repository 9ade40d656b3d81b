// The engine's inspect reply of one container: start time, restarts, OOM kill, health and CPU
// limit.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "metrics/container_inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  utils::Result<metrics::ContainerDetails> details =
      metrics::DecodeContainerInspect(fuzz::AsText(data, size));
  if (!details) {
    FUZZ_CHECK(!details.error().message().empty());
    return 0;
  }
  // Every figure becomes a sample value: a number, and a CPU limit only when one is set.
  FUZZ_CHECK(!details->CPULimit || (std::isfinite(*details->CPULimit) && *details->CPULimit > 0));
  FUZZ_CHECK(!details->StartedAt ||
             (std::isfinite(*details->StartedAt) && *details->StartedAt > 0));
  return 0;
}
