#pragma once

#include <string_view>

namespace prom {

// True when `s` is well-formed UTF-8: no overlong forms, surrogates or code points beyond
// U+10FFFF.
bool IsValidUtf8(std::string_view s);

}  // namespace prom
