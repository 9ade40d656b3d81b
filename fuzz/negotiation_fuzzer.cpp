// Accept and Accept-Encoding values of a scrape request.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "platform/prom/negotiation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view value = fuzz::AsText(data, size);
  prom::ExpositionFormat format = prom::NegotiateFormat(value);
  FUZZ_CHECK(!format.content_type.empty());
  // The Content-Type goes out as a header: it may hold no line break.
  FUZZ_CHECK(format.content_type.find_first_of("\r\n") == std::string::npos);
  prom::Coding coding = prom::NegotiateCoding(value);
  FUZZ_CHECK(coding == prom::Coding::kIdentity || !prom::CodingName(coding).empty());
  return 0;
}
