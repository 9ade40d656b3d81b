#include "platform/prom/utf8.h"

#include <utility>

namespace prom {
namespace {

// Length of the sequence that starts with `lead`, or 0 when `lead` cannot start one.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The allowed range of the byte after `lead`; it excludes overlong forms, surrogates and code
// points beyond U+10FFFF.
std::pair<unsigned char, unsigned char> SecondByteRange(unsigned char lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

}  // namespace

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto lead = static_cast<unsigned char>(s[i]);
    size_t n = SequenceLength(lead);
    if (n == 0 || i + n > s.size()) return false;
    if (n > 1) {
      auto [lo, hi] = SecondByteRange(lead);
      auto second = static_cast<unsigned char>(s[i + 1]);
      if (second < lo || second > hi) return false;
      for (size_t k = 2; k < n; ++k) {
        if (!IsContinuation(static_cast<unsigned char>(s[i + k]))) return false;
      }
    }
    i += n;
  }
  return true;
}

}  // namespace prom
