/*
 * Takes the shortest round-trip digits from std::to_chars in scientific form, whose exponent then
 * decides whether the text stays as it is or is rewritten as plain digits in the caller's buffer.
 */
#include "platform/prom/float_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace prom {
namespace {

char* CopyText(const char* text, char* out) {
  size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}

char* FormatSpecial(double value, char* out) {
  if (std::isnan(value)) return CopyText("NaN", out);
  return CopyText(value > 0 ? "+Inf" : "-Inf", out);
}

// Rewrites the digits of a scientific form "d.ddd" (the dot absent for one digit) with decimal
// exponent `exp` in [-4, 5] as plain digits, in place; returns the new end.
char* ScientificToPlain(char* digits, char* digits_end, int exp) {
  // The digits are copied out first, since the plain form is written over them.
  char buf[kMaxFloatChars];
  size_t count = 0;
  for (char* p = digits; p != digits_end; ++p) {
    if (*p != '.') buf[count++] = *p;
  }
  char* out = digits;
  if (exp < 0) {
    *out++ = '0';
    *out++ = '.';
    // For 1.5e-03 this adds two zeros after "0.", and the digits 15 complete 0.0015.
    for (int i = -1; i > exp; --i) *out++ = '0';
    std::memcpy(out, buf, count);
    return out + count;
  }
  size_t integer_digits = static_cast<size_t>(exp) + 1;
  // Zeros fill in when the digits run out: 1.5e+03 has two digits for four places and gives 1500,
  // while 1.2345e+02 gives 123, then .45.
  for (size_t i = 0; i < integer_digits; ++i) *out++ = i < count ? buf[i] : '0';
  if (count > integer_digits) {
    *out++ = '.';
    std::memcpy(out, buf + integer_digits, count - integer_digits);
    out += count - integer_digits;
  }
  return out;
}

}  // namespace

char* FormatFloat(double value, char* out) {
  // Negative zero compares equal to 0, so it loses its sign here.
  if (value == 0) {
    *out = '0';
    return out + 1;
  }
  if (!std::isfinite(value)) return FormatSpecial(value, out);
  char* end = std::to_chars(out, out + kMaxFloatChars, value, std::chars_format::scientific).ptr;
  char* e = static_cast<char*>(std::memchr(out, 'e', end - out));
  int exp = 0;
  // std::from_chars accepts a minus sign but not a plus, so the plus is skipped.
  std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exp);
  if (exp < -4 || exp > 5) return end;
  char* digits = *out == '-' ? out + 1 : out;
  return ScientificToPlain(digits, e, exp);
}

void AppendFloat(std::string& out, double value) {
  char buf[kMaxFloatChars];
  out.append(buf, FormatFloat(value, buf));
}

}  // namespace prom
