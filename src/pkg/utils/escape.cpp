#include "pkg/utils/escape.h"

#include <cstdint>
#include <span>
#include <utility>

#include "pkg/utils/utf8.h"

namespace utils {
namespace {

// A character with a short escape of its own.
struct ShortEscape {
  uint32_t code;
  std::string_view text;
};

constexpr ShortEscape kQuoteEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"},
    {'\n', "\\n"}, {'\r', "\\r"},  {'\t', "\\t"}, {'\v', "\\v"},
};

constexpr ShortEscape kJsonEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"},
};

// Appends the short escape of `code` from `table`; false when the table has none.
bool AppendShortEscape(std::string& out, uint32_t code, std::span<const ShortEscape> table) {
  for (const ShortEscape& escape : table) {
    if (escape.code != code) continue;
    out += escape.text;
    return true;
  }
  return false;
}

// Appends `prefix` and `value` in `digits` lower-case hex digits ("\\u" and 0x3c, 4: "\\u003c").
void AppendHexEscape(std::string& out, std::string_view prefix, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Code points that print nothing visible: spaces other than U+0020, format characters,
// private use and noncharacters. They are written as escapes.
constexpr std::pair<uint32_t, uint32_t> kNonPrintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},    {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},    {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},    {0x205F, 0x2064},
    {0x2066, 0x206F},   {0x3000, 0x3000},   {0xD800, 0xF8FF},    {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0xFFFE, 0xFFFF},   {0x110BD, 0x110BD},  {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool IsPrintable(uint32_t code) {
  for (const auto& [low, high] : kNonPrintable) {
    if (code < low) return true;
    if (code <= high) return false;
  }
  return true;
}

// Appends one well-formed UTF-8 `sequence` the way Quote writes it.
void AppendQuoted(std::string& out, std::string_view sequence) {
  uint32_t code = DecodeUtf8Sequence(sequence);
  if (AppendShortEscape(out, code, kQuoteEscapes)) return;
  if (IsPrintable(code)) {
    out += sequence;
  } else if (code < 0x80) {
    AppendHexEscape(out, "\\x", code, 2);
  } else if (code < 0x10000) {
    AppendHexEscape(out, "\\u", code, 4);
  } else {
    AppendHexEscape(out, "\\U", code, 8);
  }
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    size_t n = Utf8SequenceLength(s);
    if (n == 0) {
      AppendHexEscape(out, "\\x", static_cast<unsigned char>(s[0]), 2);
      n = 1;
    } else {
      AppendQuoted(out, s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  out += '"';
  return out;
}

std::string JsonQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    auto byte = static_cast<unsigned char>(c);
    if (AppendShortEscape(out, byte, kJsonEscapes)) continue;
    if (byte < 0x20 || c == '<' || c == '>' || c == '&') {
      AppendHexEscape(out, "\\u", byte, 4);
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace utils
