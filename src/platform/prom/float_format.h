#pragma once

#include <string>

namespace prom {

// Room for any double formatted by FormatFloat.
inline constexpr size_t kMaxFloatChars = 32;

// Writes `value` as the shortest text that reads back to the same double: plain digits when the
// decimal exponent is within [-4, 5], otherwise mantissa and a signed two-digit exponent
// ("1e+06", "1.048576e+07", "1e-05"); "NaN", "+Inf", "-Inf"; zero of either sign as "0".
// `out` must have room for kMaxFloatChars; returns the end of the text.
char* FormatFloat(double value, char* out);

// Appends FormatFloat's text to `out`.
void AppendFloat(std::string& out, double value);

}  // namespace prom
