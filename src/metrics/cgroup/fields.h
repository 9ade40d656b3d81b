// The pieces the kernel's text files are made of: lines, fields split by blanks, and decimal
// counters.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pkg/utils/result.h"

namespace metrics::cgroup {

// The decimal counter `text` is, from 0 to 2^64-1, with nothing around it; none otherwise.
std::optional<uint64_t> ParseUnsigned(std::string_view text);

// Takes the next field (a run of bytes that are neither space nor tab) off the front of `line`;
// an empty view when none is left.
std::string_view NextField(std::string_view& line);

// Takes the next line off the front of `text`, without its newline.
std::string_view NextLine(std::string_view& text);

// Calls `fn(line)` for each line of `text` that holds more than blanks, until `fn` returns false;
// false then.
template <class Fn>
bool ForEachLine(std::string_view text, Fn&& fn) {
  while (!text.empty()) {
    std::string_view line = NextLine(text);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    if (!fn(line)) return false;
  }
  return true;
}

// The error of a text that is not `what`, quoting its start.
utils::Error NotA(std::string_view what, std::string_view text);

// Calls `line_ok(line)` for each line as ForEachLine does; the first line it refuses fails the
// file, as not `what`.
template <class LineOk>
utils::Error EachLineOf(std::string_view text, std::string_view what, LineOk&& line_ok) {
  utils::Error err;
  ForEachLine(text, [&](std::string_view line) {
    if (line_ok(line)) return true;
    err = NotA(what, line);
    return false;
  });
  return err;
}

}  // namespace metrics::cgroup
