// Conversion of option values from their command-line text.
#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/utils/result.h"
#include "platform/cli/option.h"

namespace cli {

// Reads a decimal floating-point number (sign, fraction and exponent allowed) and truncates it
// toward zero. Values outside the signed 64-bit range, infinities and NaN are refused.
utils::Result<int64_t> ParseInteger(std::string_view text);

// Converts `text` by the option's kind and stores it in the option's target. For a flag the text
// is "true" or "false".
utils::Error StoreValue(const Option& option, std::string_view text);

// Gives the option's target its default, or the zero value when it has none.
utils::Error StoreDefault(const Option& option);

}  // namespace cli
