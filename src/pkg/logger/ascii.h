// ASCII-only case folding for configuration words (level names, size units).
#pragma once

#include <string>
#include <string_view>

namespace logger {

inline std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace logger
