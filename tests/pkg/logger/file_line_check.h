// Splits a file line "[LEVEL] time  [path:line]: rest" into its parts, checking the time form
// (RFC 3339, fraction without trailing zeros, "Z" or a numeric offset) on the way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace logger_test {

struct FileLine {
  std::string level;
  std::string time;
  std::string caller;  // "path:line", empty when the line has none
  std::string rest;    // fields and message, after "]: " or ": "
};

inline bool IsDigits(std::string_view s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

inline bool IsOffset(std::string_view s) {
  if (s == "Z") return true;
  return s.size() == 6 && (s[0] == '+' || s[0] == '-') && IsDigits(s, 1, 2) && s[3] == ':' &&
         IsDigits(s, 4, 2);
}

inline bool IsLogTime(std::string_view t) {
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  if (t.size() < kShape.size() + 1) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !IsDigits(t, i, 1) : t[i] != kShape[i]) return false;
  }
  size_t at = kShape.size();
  if (t[at] == '.') {
    size_t digits = 0;
    while (IsDigits(t, at + 1 + digits, 1)) ++digits;
    if (digits < 1 || digits > 9 || t[at + digits] == '0') return false;
    at += 1 + digits;
  }
  return IsOffset(t.substr(at));
}

inline std::optional<FileLine> ParseFileLine(std::string_view line) {
  FileLine parsed;
  size_t close = line.find("] ");
  if (line.empty() || line[0] != '[' || close == std::string_view::npos) return std::nullopt;
  parsed.level = line.substr(1, close - 1);
  size_t time_end = line.find("  ", close + 2);
  if (time_end == std::string_view::npos) return std::nullopt;
  parsed.time = line.substr(close + 2, time_end - close - 2);
  if (!IsLogTime(parsed.time)) return std::nullopt;
  std::string_view after = line.substr(time_end + 2);
  if (!after.empty() && after[0] == '[') {
    size_t end = after.find("]: ");
    if (end == std::string_view::npos) return std::nullopt;
    parsed.caller = after.substr(1, end - 1);
    after.remove_prefix(end + 1);
  }
  if (after.substr(0, 2) != ": ") return std::nullopt;
  parsed.rest = after.substr(2);
  return parsed;
}

}  // namespace logger_test
