// printf-style formatting with the verbs the program's messages use:
//   %s %v  the value's ordinary text (an Error as its message, a Duration in compact form)
//   %d     a decimal integer
//   %q     a text in double quotes with special characters escaped
//   %c     a character
//   %%     a percent sign
// Numbers are formatted locale-independently.
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pkg/utils/duration.h"
#include "pkg/utils/escape.h"
#include "pkg/utils/result.h"

namespace utils {

// A formatting operand, already turned into text.
struct FormatArg {
  std::string text;
  bool is_char = false;
};

inline FormatArg ToFormatArg(std::string_view s) { return {std::string(s)}; }
inline FormatArg ToFormatArg(const std::string& s) { return {s}; }
inline FormatArg ToFormatArg(const char* s) { return {s ? std::string(s) : std::string()}; }
inline FormatArg ToFormatArg(char c) { return {std::string(1, c), true}; }
inline FormatArg ToFormatArg(bool b) { return {b ? "true" : "false"}; }
inline FormatArg ToFormatArg(const Error& e) { return {e.message()}; }
inline FormatArg ToFormatArg(Duration d) { return {FormatDuration(d)}; }
FormatArg ToFormatArg(double v);
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) FormatArg ToFormatArg(T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return {std::string(buf, r.ptr)};
}

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
std::string Sprintf(std::string_view format, const Args&... args) {
  std::array<FormatArg, sizeof...(Args)> converted{ToFormatArg(args)...};
  return FormatArgs(format, converted);
}

}  // namespace utils
