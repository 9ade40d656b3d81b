// Duration texts ("1h30m", "1.5s") and their printed form.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "pkg/utils/duration.h"
#include "pkg/utils/result.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  utils::Result<utils::Duration> duration = utils::ParseDuration(fuzz::AsText(data, size));
  if (!duration) {
    FUZZ_CHECK(!duration.error().message().empty());
    return 0;
  }
  // Every span prints in a form that reads back to the same span.
  std::string printed = utils::FormatDuration(*duration);
  utils::Result<utils::Duration> again = utils::ParseDuration(printed);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->ns == duration->ns);
  return 0;
}
