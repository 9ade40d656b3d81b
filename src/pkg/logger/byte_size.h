// Byte counts written with an optional unit, as in the log size limit: "10MB", "10MiB",
// "1.5 gb", "1,000kb", "512".
#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/utils/result.h"

namespace logger {

// Reads a decimal number (digits, points, commas as thousands separators) followed by one of
// the units b, k/kb ... e/eb (powers of 1000) or ki/kib ... ei/eib (powers of 1024), any case,
// blanks around the unit allowed. A product of 2^64 or more is refused.
utils::Result<uint64_t> ParseByteSize(std::string_view text);

// ParseByteSize, further limited to what fits a signed 64-bit size (below 2^63).
utils::Result<int64_t> ParseLogSize(std::string_view text);

}  // namespace logger
