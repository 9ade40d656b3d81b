#include "pkg/logger/byte_size.h"

#include <array>
#include <charconv>
#include <string>
#include <system_error>

#include "pkg/utils/ascii.h"
#include "pkg/utils/format.h"
#include "pkg/utils/trim_space.h"

namespace logger {
namespace {

struct Unit {
  std::string_view name;
  double factor;
};

constexpr double kKilo = 1e3;
constexpr double kKibi = 1024.0;

constexpr std::array<Unit, 26> kUnits{{
    {"", 1},
    {"b", 1},
    {"k", kKilo},
    {"kb", kKilo},
    {"ki", kKibi},
    {"kib", kKibi},
    {"m", kKilo* kKilo},
    {"mb", kKilo* kKilo},
    {"mi", kKibi* kKibi},
    {"mib", kKibi* kKibi},
    {"g", 1e9},
    {"gb", 1e9},
    {"gi", kKibi* kKibi* kKibi},
    {"gib", kKibi* kKibi* kKibi},
    {"t", 1e12},
    {"tb", 1e12},
    {"ti", kKibi* kKibi* kKibi* kKibi},
    {"tib", kKibi* kKibi* kKibi* kKibi},
    {"p", 1e15},
    {"pb", 1e15},
    {"pi", kKibi* kKibi* kKibi* kKibi* kKibi},
    {"pib", kKibi* kKibi* kKibi* kKibi* kKibi},
    {"e", 1e18},
    {"eb", 1e18},
    {"ei", kKibi* kKibi* kKibi* kKibi* kKibi* kKibi},
    {"eib", kKibi* kKibi* kKibi* kKibi* kKibi* kKibi},
}};

constexpr uint64_t kMaxLogSize = uint64_t{1} << 63;
constexpr double kTwoTo64 = 18446744073709551616.0;

bool IsNumberChar(char c) { return (c >= '0' && c <= '9') || c == '.' || c == ','; }

std::string WithoutCommas(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != ',') out += c;
  }
  return out;
}

// True when a number that the reader found out of range is too large rather than too small:
// only a value with a non-zero digit before the point can exceed the double range.
bool HasNonZeroIntegerDigit(std::string_view number) {
  for (char c : number) {
    if (c == '.') return false;
    if (c != '0') return true;
  }
  return false;
}

utils::Result<double> ReadNumber(const std::string& number) {
  double value = 0;
  const char* end = number.data() + number.size();
  auto [ptr, ec] = std::from_chars(number.data(), end, value, std::chars_format::fixed);
  if (number.empty() || ptr != end || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
    return utils::Error(utils::Sprintf("parsing number %q: invalid syntax", number));
  }
  if (ec == std::errc::result_out_of_range) {
    if (HasNonZeroIntegerDigit(number)) {
      return utils::Error(utils::Sprintf("parsing number %q: value out of range", number));
    }
    value = 0;
  }
  return value;
}

const Unit* FindUnit(std::string_view name) {
  for (const Unit& unit : kUnits) {
    if (unit.name == name) return &unit;
  }
  return nullptr;
}

}  // namespace

utils::Result<uint64_t> ParseByteSize(std::string_view text) {
  size_t digits = 0;
  while (digits < text.size() && IsNumberChar(text[digits])) ++digits;
  utils::Result<double> number = ReadNumber(WithoutCommas(text.substr(0, digits)));
  if (!number) return number.error();
  std::string unit_name = utils::LowerAscii(utils::TrimSpace(text.substr(digits)));
  const Unit* unit = FindUnit(unit_name);
  if (unit == nullptr) return utils::Error(utils::Sprintf("unhandled size name: %v", unit_name));
  double bytes = *number * unit->factor;
  if (bytes >= kTwoTo64) return utils::Error(utils::Sprintf("too large: %v", text));
  return static_cast<uint64_t>(bytes);
}

utils::Result<int64_t> ParseLogSize(std::string_view text) {
  utils::Result<uint64_t> bytes = ParseByteSize(text);
  if (!bytes) return bytes.error();
  if (*bytes >= kMaxLogSize) {
    return utils::Error(utils::Sprintf(
        "too large for a log size limit (at most 9223372036854775807 bytes): %v", text));
  }
  return static_cast<int64_t>(*bytes);
}

}  // namespace logger
