#include "pkg/utils/utf8.h"

namespace utils {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the sequence that `lead` starts, or 0 when it starts none.
size_t LengthFromLead(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `second` may follow `lead`: the narrower ranges after E0, ED, F0 and F4 leave out
// overlong forms, surrogates and code points beyond U+10FFFF.
bool SecondByteFits(unsigned char lead, unsigned char second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return second >= 0x80 && second <= 0xBF;
  }
}

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

unsigned char Byte(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

}  // namespace

size_t Utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char lead = Byte(s, 0);
  size_t n = LengthFromLead(lead);
  if (n <= 1) return n;
  if (s.size() < n || !SecondByteFits(lead, Byte(s, 1))) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (!IsContinuation(Byte(s, k))) return 0;
  }
  return n;
}

uint32_t DecodeUtf8Sequence(std::string_view sequence) {
  static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  uint32_t code = Byte(sequence, 0) & kLeadMask[sequence.size()];
  for (size_t k = 1; k < sequence.size(); ++k) code = (code << 6) | (Byte(sequence, k) & 0x3F);
  return code;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Most texts are ASCII: skip it byte by byte without the full check.
    if (Byte(s, i) < 0x80) {
      ++i;
      continue;
    }
    size_t n = Utf8SequenceLength(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ReplaceInvalidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  while (!s.empty()) {
    size_t n = Utf8SequenceLength(s);
    if (n == 0) {
      out += kReplacementCharacter;
      n = 1;
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace utils
