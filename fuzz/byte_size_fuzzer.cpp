// Byte-size texts such as the log size limit.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "pkg/logger/byte_size.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  utils::Result<uint64_t> bytes = logger::ParseByteSize(text);
  utils::Result<int64_t> log_size = logger::ParseLogSize(text);
  if (!bytes) FUZZ_CHECK(!bytes.error().message().empty());
  // The log size is the byte size, limited to what a signed size holds.
  if (log_size) {
    FUZZ_CHECK(bytes.ok());
    FUZZ_CHECK(*log_size >= 0);
    FUZZ_CHECK(static_cast<uint64_t>(*log_size) == *bytes);
  } else if (bytes) {
    FUZZ_CHECK(*bytes > static_cast<uint64_t>(INT64_MAX));
  }
  return 0;
}
