// Surrounding white space removed from a text.
#pragma once

#include <string_view>

namespace utils {

// `text` without the ASCII white space (space, \t, \n, \v, \f, \r) around it.
constexpr std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace utils
