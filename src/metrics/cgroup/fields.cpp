#include "metrics/cgroup/fields.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "pkg/utils/escape.h"

namespace metrics::cgroup {

namespace {

// A space or a tab: tested here rather than through find_first_of, which looks each character
// up in the set with a call of its own (most of the cost of parsing memory.stat).
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// The longest piece of a file an error quotes.
constexpr size_t kQuotedBytes = 64;

}  // namespace

std::optional<uint64_t> ParseUnsigned(std::string_view text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes a leading '-' for signed types only, but it must not see a '+' either.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::string_view NextField(std::string_view& line) {
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  if (start == line.size()) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

std::string_view NextLine(std::string_view& text) {
  const size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

utils::Error NotA(std::string_view what, std::string_view text) {
  return utils::Error("not " + std::string(what) + ": " +
                      utils::Quote(text.substr(0, kQuotedBytes)));
}

}  // namespace metrics::cgroup
