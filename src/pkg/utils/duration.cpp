/*
 * Converts between duration text and nanosecond counts. Parsing strips the sign, then loops over
 * number and unit pairs, adding each to an unsigned total whose sign is applied at the end.
 * Formatting goes the other way and fills a buffer from its end, smallest unit first, so the
 * helpers pass the write position along. Both directions work on unsigned magnitudes because the
 * most negative count has no positive int64_t counterpart.
 */
#include "pkg/utils/duration.h"

#include <cstdint>

#include "pkg/utils/format.h"
#include "pkg/utils/result.h"

namespace utils {
namespace {

// 2^63, the magnitude of the smallest int64_t and one more than the largest.
constexpr uint64_t kLimit = uint64_t{1} << 63;

Error InvalidDuration(std::string_view original) {
  return Error("time: invalid duration " + Quote(original));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits into *value; false on overflow past 2^63.
bool LeadingInt(std::string_view& s, uint64_t* value) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Tested before multiplying, so that x * 10 plus a digit still fits in 64 bits and the second
    // test sees a true value.
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  *value = x;
  return true;
}

// Consumes leading digits of a fraction; digits beyond the precision are skipped.
void LeadingFraction(std::string_view& s, uint64_t* value, double* scale) {
  // The result is value / scale: "25" gives 25 and 100. Once a digit no longer fits, both stay as
  // they are, but the remaining digits are still consumed so that the unit comes next.
  uint64_t x = 0;
  double sc = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    sc *= 10;
  }
  s.remove_prefix(i);
  *value = x;
  *scale = sc;
}

uint64_t UnitFactor(std::string_view unit) {
  if (unit == "ns") return 1;
  // The micro sign U+00B5 and the Greek letter mu U+03BC look alike, so both are accepted in their
  // UTF-8 bytes.
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1000;
  if (unit == "ms") return 1000 * 1000;
  if (unit == "s") return Duration::kSecond;
  if (unit == "m") return Duration::kMinute;
  if (unit == "h") return Duration::kHour;
  // No unit has the factor 0, so it can stand for an unknown one.
  return 0;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration{0};
  if (s.empty()) return InvalidDuration(text);
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return InvalidDuration(text);
    size_t before = s.size();
    uint64_t whole = 0;
    if (!LeadingInt(s, &whole)) return InvalidDuration(text);
    bool had_whole = before != s.size();
    uint64_t fraction = 0;
    double scale = 1;
    bool had_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t fraction_start = s.size();
      LeadingFraction(s, &fraction, &scale);
      had_fraction = fraction_start != s.size();
    }
    // One side of the point is enough: ".5s" and "1.s" pass, ".s" does not.
    if (!had_whole && !had_fraction) return InvalidDuration(text);
    size_t unit_length = 0;
    // A unit runs up to the next digit or point, which splits "1h30m" into two pairs. Any other
    // byte counts as part of it, so "1 h" fails with the unknown unit " h".
    while (unit_length < s.size() && s[unit_length] != '.' && !IsDigit(s[unit_length])) {
      ++unit_length;
    }
    if (unit_length == 0) return Error("time: missing unit in duration " + Quote(text));
    std::string_view unit = s.substr(0, unit_length);
    s.remove_prefix(unit_length);
    uint64_t factor = UnitFactor(unit);
    if (factor == 0) {
      return Error("time: unknown unit " + Quote(unit) + " in duration " + Quote(text));
    }
    // Dividing the limit instead of multiplying first detects the overflow before it can wrap.
    if (whole > kLimit / factor) return InvalidDuration(text);
    whole *= factor;
    // For "1.5h", whole is already 3600000000000 and the fraction adds 5 * (3600000000000 / 10),
    // giving 5400000000000 ns. Anything below a nanosecond is cut off.
    if (fraction > 0) {
      whole += static_cast<uint64_t>(static_cast<double>(fraction) *
                                     (static_cast<double>(factor) / scale));
      if (whole > kLimit) return InvalidDuration(text);
    }
    total += whole;
    if (total > kLimit) return InvalidDuration(text);
  }
  // Here a total of exactly 2^63 is valid and becomes the smallest int64_t; the positive case
  // below has to refuse it.
  if (negative) return Duration{static_cast<int64_t>(0 - total)};
  if (total > kLimit - 1) return InvalidDuration(text);
  return Duration{static_cast<int64_t>(total)};
}

namespace {

// Writes v's fraction of `precision` digits backwards into buf, dropping trailing zeros.
size_t FormatFraction(char* buf, size_t w, uint64_t* v, int precision) {
  // Digits are taken from the low end, so trailing zeros come first and are skipped until a
  // nonzero digit appears. With precision 9, 1500000000 writes ".5" and leaves 1 in *v; an
  // all-zero fraction writes no point.
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    uint64_t digit = *v % 10;
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    *v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

size_t FormatInteger(char* buf, size_t w, uint64_t v) {
  // The loop below writes nothing for zero, which would lose the digits of "0m" or "0s".
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

}  // namespace

std::string FormatDuration(Duration d) {
  // The longest result, "-2562047h47m16.854775808s", takes 25 characters.
  char buf[32];
  size_t w = sizeof buf;
  uint64_t u = static_cast<uint64_t>(d.ns);
  bool negative = d.ns < 0;
  // Negating as unsigned is well defined even for the smallest int64_t.
  if (negative) u = 0 - u;
  if (u < static_cast<uint64_t>(Duration::kSecond)) {
    int precision = 0;
    buf[--w] = 's';
    if (u == 0) {
      buf[--w] = '0';
      return std::string(buf + w, sizeof buf - w);
    } else if (u < static_cast<uint64_t>(Duration::kMicrosecond)) {
      buf[--w] = 'n';
    } else if (u < static_cast<uint64_t>(Duration::kMillisecond)) {
      precision = 3;
      // The two UTF-8 bytes of the micro sign go in reverse order because the buffer fills
      // backwards.
      buf[--w] = '\xB5';
      buf[--w] = '\xC2';
    } else {
      precision = 6;
      buf[--w] = 'm';
    }
    w = FormatFraction(buf, w, &u, precision);
    w = FormatInteger(buf, w, u);
  } else {
    buf[--w] = 's';
    // Leaves whole seconds in u. A larger unit is written only if something remains, but the
    // smaller ones then stay even at zero: 3600 seconds gives "1h0m0s", 45 seconds "45s".
    w = FormatFraction(buf, w, &u, 9);
    w = FormatInteger(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInteger(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInteger(buf, w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace utils
