#include "metrics/cgroup/fields.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "pkg/utils/escape.h"

namespace metrics::cgroup {

namespace {

constexpr std::string_view kBlanks = " \t";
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
  const size_t start = line.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const size_t end = std::min(line.find_first_of(kBlanks), line.size());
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
