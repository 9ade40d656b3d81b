#include "platform/yaml/scalar.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace yaml {
namespace {

constexpr std::string_view kTagPrefix = "tag:yaml.org,2002:";

struct TagEntry {
  Tag tag;
  std::string_view short_name;
  std::string_view suffix;
};
constexpr std::array<TagEntry, 10> kTags{{
    {Tag::kNull, "!!null", "null"},
    {Tag::kBool, "!!bool", "bool"},
    {Tag::kInt, "!!int", "int"},
    {Tag::kFloat, "!!float", "float"},
    {Tag::kStr, "!!str", "str"},
    {Tag::kTimestamp, "!!timestamp", "timestamp"},
    {Tag::kMerge, "!!merge", "merge"},
    {Tag::kBinary, "!!binary", "binary"},
    {Tag::kSeq, "!!seq", "seq"},
    {Tag::kMap, "!!map", "map"},
}};

bool OneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text == w) return true;
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int DigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Strips an optional sign; true when it was a minus.
bool TakeSign(std::string_view& s) {
  if (s.empty() || (s[0] != '-' && s[0] != '+')) return false;
  bool negative = s[0] == '-';
  s.remove_prefix(1);
  return negative;
}

// Reads digits of `base` with underscores anywhere; false unless there is at least one digit
// and nothing else. `overflow` is set when the magnitude exceeds 2^64 - 1.
bool ReadMagnitude(std::string_view s, int base, uint64_t* value, bool* overflow) {
  uint64_t x = 0;
  bool any = false;
  *overflow = false;
  for (char c : s) {
    if (c == '_') continue;
    int d = DigitValue(c);
    if (d >= base) return false;
    any = true;
    if (x > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) /
                static_cast<uint64_t>(base)) {
      *overflow = true;
    } else {
      x = x * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
  }
  *value = x;
  return any;
}

// The base of an integer text without its sign, and the digits after the prefix; 0 when the
// text has no integer form.
int IntegerBase(std::string_view& s) {
  if (s.size() > 2 && s[0] == '0') {
    switch (s[1]) {
      case 'x':
        s.remove_prefix(2);
        return 16;
      case 'o':
        s.remove_prefix(2);
        return 8;
      case 'b':
        s.remove_prefix(2);
        return 2;
      default:
        break;
    }
  }
  if (s == "0") return 10;
  if (s.size() > 1 && s[0] == '0') {
    s.remove_prefix(1);
    return 8;
  }
  if (!s.empty() && s[0] >= '1' && s[0] <= '9') return 10;
  return 0;
}

std::optional<int64_t> SignedValue(uint64_t magnitude, bool negative, bool overflow) {
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (overflow) return std::nullopt;
  if (!negative) {
    if (magnitude > kMaxPositive) return std::nullopt;
    return static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive + 1) return std::nullopt;
  if (magnitude == kMaxPositive + 1) return std::numeric_limits<int64_t>::min();
  return -static_cast<int64_t>(magnitude);
}

std::optional<Scalar> ResolveInteger(std::string_view text) {
  std::string_view s = text;
  bool negative = TakeSign(s);
  int base = IntegerBase(s);
  if (base == 0) return std::nullopt;
  uint64_t magnitude = 0;
  bool overflow = false;
  if (!ReadMagnitude(s, base, &magnitude, &overflow)) {
    // "0" itself counts as a digit of a leading-0 octal ("0_" is zero).
    if (base != 8 || text.find_first_not_of("+-0_") != std::string_view::npos) return std::nullopt;
  }
  Scalar r;
  r.tag = Tag::kInt;
  r.integer = SignedValue(magnitude, negative, overflow);
  return r;
}

std::optional<double> SpecialFloat(std::string_view s) {
  std::string_view body = s;
  bool negative = TakeSign(body);
  if (OneOf(body, {".inf", ".Inf", ".INF"})) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (OneOf(s, {".nan", ".NaN", ".NAN"})) return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// Digits and underscores from the front of s, with at least one digit; appended to `out`
// without the underscores. Returns how many digits were read.
size_t TakeDigits(std::string_view& s, std::string& out) {
  size_t digits = 0;
  size_t i = 0;
  for (; i < s.size() && (IsDigit(s[i]) || (s[i] == '_' && i > 0)); ++i) {
    if (s[i] == '_') continue;
    out += s[i];
    ++digits;
  }
  s.remove_prefix(i);
  return digits;
}

// [-+]? (digits [. digits?] | . digits) ([eE] [-+]? digits)?, with a point or an exponent.
std::optional<double> DecimalFloat(std::string_view s) {
  std::string clean = TakeSign(s) ? "-" : "";
  size_t whole = TakeDigits(s, clean);
  bool point = !s.empty() && s[0] == '.';
  size_t fraction = 0;
  if (point) {
    s.remove_prefix(1);
    clean += '.';
    fraction = TakeDigits(s, clean);
  }
  if (whole + fraction == 0) return std::nullopt;
  bool exponent = !s.empty() && (s[0] == 'e' || s[0] == 'E');
  if (exponent) {
    clean += 'e';
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
      clean += s[0];
      s.remove_prefix(1);
    }
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    clean += s;
    s = {};
  }
  if (!s.empty() || (!point && !exponent)) return std::nullopt;
  double value = 0;
  const char* first = clean.data();
  auto [ptr, ec] = std::from_chars(first, first + clean.size(), value);
  if (ptr != first + clean.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow gives an infinity, underflow a zero, as the value's magnitude says.
    value = clean.find("e-") != std::string::npos ? 0.0 : std::numeric_limits<double>::infinity();
    if (clean[0] == '-') value = -value;
  }
  return value;
}

std::optional<Scalar> ResolveFloat(std::string_view text) {
  std::optional<double> value = SpecialFloat(text);
  if (!value) value = DecimalFloat(text);
  if (!value) return std::nullopt;
  Scalar r;
  r.tag = Tag::kFloat;
  r.number = *value;
  return r;
}

// Exactly `min`..`max` digits from the front of s.
bool TakeFixedDigits(std::string_view& s, size_t min, size_t max) {
  size_t n = 0;
  while (n < s.size() && n < max && IsDigit(s[n])) ++n;
  if (n < min) return false;
  s.remove_prefix(n);
  return true;
}

bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

bool SkipBlanks(std::string_view& s) {
  size_t n = s.find_first_not_of(" \t");
  if (n == std::string_view::npos) n = s.size();
  s.remove_prefix(n);
  return n > 0;
}

// [+-]HH[:MM] or Z after optional blanks, or nothing.
bool TimeZone(std::string_view s) {
  SkipBlanks(s);
  if (s.empty()) return true;
  if (s == "Z") return true;
  if (!TakeChar(s, '+') && !TakeChar(s, '-')) return false;
  if (!TakeFixedDigits(s, 1, 2)) return false;
  if (s.empty()) return true;
  return TakeChar(s, ':') && TakeFixedDigits(s, 2, 2) && s.empty();
}

// YYYY-MM-DD, optionally followed by ("T" | "t" | blanks) HH:MM:SS[.fraction][zone].
bool IsTimestamp(std::string_view s) {
  if (!TakeFixedDigits(s, 4, 4) || !TakeChar(s, '-') || !TakeFixedDigits(s, 1, 2) ||
      !TakeChar(s, '-') || !TakeFixedDigits(s, 1, 2)) {
    return false;
  }
  if (s.empty()) return true;
  if (!TakeChar(s, 'T') && !TakeChar(s, 't') && !SkipBlanks(s)) return false;
  if (!TakeFixedDigits(s, 1, 2) || !TakeChar(s, ':') || !TakeFixedDigits(s, 2, 2) ||
      !TakeChar(s, ':') || !TakeFixedDigits(s, 2, 2)) {
    return false;
  }
  if (TakeChar(s, '.')) TakeFixedDigits(s, 0, s.size());
  return TimeZone(s);
}

Scalar Of(Tag tag) {
  Scalar r;
  r.tag = tag;
  return r;
}

Scalar OfBool(bool value) {
  Scalar r = Of(Tag::kBool);
  r.boolean = value;
  return r;
}

}  // namespace

std::string_view TagName(Tag tag) {
  for (const TagEntry& e : kTags) {
    if (e.tag == tag) return e.short_name;
  }
  return "!!str";
}

std::optional<Tag> StandardTag(std::string_view full_tag) {
  if (!full_tag.starts_with(kTagPrefix)) return std::nullopt;
  full_tag.remove_prefix(kTagPrefix.size());
  for (const TagEntry& e : kTags) {
    if (e.suffix == full_tag) return e.tag;
  }
  return std::nullopt;
}

Scalar ResolvePlain(std::string_view text) {
  if (OneOf(text, {"", "~", "null", "Null", "NULL"})) return Of(Tag::kNull);
  if (OneOf(text, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    return OfBool(true);
  }
  if (OneOf(text, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    return OfBool(false);
  }
  if (text == "<<") return Of(Tag::kMerge);
  // Every number and timestamp begins with a digit, a sign or a point.
  if (text.empty() || !(IsDigit(text[0]) || text[0] == '-' || text[0] == '+' || text[0] == '.')) {
    return Of(Tag::kStr);
  }
  if (std::optional<Scalar> r = ResolveInteger(text)) return *r;
  if (std::optional<Scalar> r = ResolveFloat(text)) return *r;
  if (IsTimestamp(text)) return Of(Tag::kTimestamp);
  return Of(Tag::kStr);
}

TaggedScalar ResolveTagged(Tag tag, std::string_view text) {
  if (tag == Tag::kStr || tag == Tag::kBinary || tag == Tag::kTimestamp) return {Of(tag), true};
  Scalar plain = ResolvePlain(text);
  if (plain.tag == tag) return {plain, true};
  if (tag == Tag::kFloat && plain.tag == Tag::kInt && plain.integer) {
    Scalar r = Of(Tag::kFloat);
    r.number = static_cast<double>(*plain.integer);
    return {r, true};
  }
  return {Of(tag), false};
}

}  // namespace yaml
