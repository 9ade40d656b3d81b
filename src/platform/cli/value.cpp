#include "platform/cli/value.h"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "pkg/utils/format.h"

namespace cli {
namespace {

// 2^63 as a double: the first value past the signed 64-bit range.
constexpr double kTwoTo63 = 9223372036854775808.0;

utils::Error InvalidInteger(std::string_view text) {
  return utils::Error(utils::Sprintf("invalid integer %q: expected a decimal number", text));
}

utils::Error IntegerOutOfRange(std::string_view text) {
  return utils::Error(utils::Sprintf("integer %q is out of range for a signed 64-bit value", text));
}

utils::Error IntegerNotFinite(std::string_view text) {
  return utils::Error(utils::Sprintf("integer %q is not a finite number", text));
}

// std::from_chars takes no leading plus sign.
std::string_view WithoutPlus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  return text;
}

// Reads `text` whole as T; the error code of a partial or failed read otherwise.
template <class T>
std::errc ReadWhole(std::string_view text, T* value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  if (ec == std::errc() && ptr != end) return std::errc::invalid_argument;
  return ec;
}

// True when a well-formed number that a double cannot hold is below one in magnitude (it
// underflowed), judged from the place of its first significant digit and its exponent.
bool BelowOne(std::string_view number) {
  size_t exponent_at = number.find_first_of("eE");
  std::string_view mantissa = number.substr(0, exponent_at);
  size_t point = mantissa.find('.');
  size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return true;
  if (point == std::string_view::npos) point = mantissa.size();
  // Decimal position of the first significant digit: 1 for units, 0 for tenths, ...
  int64_t place = first < point ? static_cast<int64_t>(point - first)
                                : -static_cast<int64_t>(first - point - 1);
  if (exponent_at == std::string_view::npos) return place <= 0;
  std::string_view exponent = WithoutPlus(number.substr(exponent_at + 1));
  int64_t e = 0;
  if (ReadWhole(exponent, &e) != std::errc()) return !exponent.empty() && exponent[0] == '-';
  return e < 0 && place + e <= 0;
}

utils::Result<int64_t> ParseFloatingInteger(std::string_view original, std::string_view digits) {
  double value = 0;
  std::errc ec = ReadWhole(digits, &value);
  if (ec == std::errc::result_out_of_range) {
    if (BelowOne(digits)) return int64_t{0};
    return IntegerOutOfRange(original);
  }
  if (ec != std::errc()) return InvalidInteger(original);
  if (std::isnan(value) || std::isinf(value)) return IntegerNotFinite(original);
  double truncated = std::trunc(value);
  if (truncated >= kTwoTo63 || truncated < -kTwoTo63) return IntegerOutOfRange(original);
  return static_cast<int64_t>(truncated);
}

bool ParseBool(std::string_view text, bool* value) {
  if (text == "true") {
    *value = true;
  } else if (text == "false" || text.empty()) {
    *value = false;
  } else {
    return false;
  }
  return true;
}

struct Storer {
  std::string_view text;

  utils::Error operator()(bool* target) const {
    if (!ParseBool(text, target)) {
      return utils::Error(utils::Sprintf("invalid boolean %q", text));
    }
    return {};
  }
  utils::Error operator()(std::string* target) const {
    *target = std::string(text);
    return {};
  }
  utils::Error operator()(utils::Duration* target) const {
    utils::Result<utils::Duration> parsed = utils::ParseDuration(text);
    if (!parsed) return parsed.error();
    *target = *parsed;
    return {};
  }
  utils::Error operator()(int64_t* target) const {
    utils::Result<int64_t> parsed = ParseInteger(text);
    if (!parsed) return parsed.error();
    *target = *parsed;
    return {};
  }
};

struct ZeroStorer {
  template <class T>
  void operator()(T* target) const {
    *target = T{};
  }
};

}  // namespace

utils::Result<int64_t> ParseInteger(std::string_view text) {
  std::string_view digits = WithoutPlus(text);
  // Whole numbers are read exactly; a double cannot hold every 64-bit value.
  int64_t exact = 0;
  std::errc ec = ReadWhole(digits, &exact);
  if (ec == std::errc()) return exact;
  if (ec == std::errc::result_out_of_range) return IntegerOutOfRange(text);
  return ParseFloatingInteger(text, digits);
}

utils::Error StoreValue(const Option& option, std::string_view text) {
  return std::visit(Storer{text}, option.target);
}

utils::Error StoreDefault(const Option& option) {
  if (!option.default_text.empty()) return StoreValue(option, option.default_text);
  std::visit(ZeroStorer{}, option.target);
  return {};
}

}  // namespace cli
