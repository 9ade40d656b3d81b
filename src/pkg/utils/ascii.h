// ASCII character classes and case folding. Bytes outside ASCII are never letters here and
// pass through folding unchanged, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace utils {

constexpr bool IsUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAlphaAscii(char c) { return IsUpperAscii(c) || IsLowerAscii(c); }
constexpr bool IsDigitAscii(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAlnumAscii(char c) { return IsAlphaAscii(c) || IsDigitAscii(c); }
constexpr bool IsHexDigitAscii(char c) {
  return IsDigitAscii(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char ToLowerAscii(char c) { return IsUpperAscii(c) ? static_cast<char>(c + 32) : c; }
constexpr char ToUpperAscii(char c) { return IsLowerAscii(c) ? static_cast<char>(c - 32) : c; }

inline std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

inline std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

// True when `a` and `b` are equal once ASCII letters are folded to one case.
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

// True when `s` starts with `prefix`, ASCII letters compared without case.
constexpr bool StartsWithFoldAscii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldAscii(s.substr(0, prefix.size()), prefix);
}

}  // namespace utils
