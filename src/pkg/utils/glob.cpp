#include "pkg/utils/glob.h"

#include <cstdint>
#include <optional>

#include "pkg/utils/format.h"
#include "pkg/utils/utf8.h"

namespace utils {
namespace {

// One character of a text: its code point (the byte's value for a byte that begins no valid
// sequence) and its length in bytes.
struct Char {
  uint32_t code = 0;
  size_t size = 0;
};

Char CharAt(std::string_view s, size_t at) {
  std::string_view rest = s.substr(at);
  size_t size = Utf8SequenceLength(rest);
  if (size == 0) return {static_cast<unsigned char>(rest[0]), 1};
  return {DecodeUtf8Sequence(rest.substr(0, size)), size};
}

// Whether one single-character item of the pattern matches a character, and where the pattern
// goes on after it.
struct ItemMatch {
  bool matched = false;
  size_t next = 0;
};

// A set "[…]" starting at `at` (on the "["): whether `c` is in it and where the pattern goes
// on after the "]", or why the set cannot be read.
Result<ItemMatch> MatchSet(std::string_view pattern, size_t at, uint32_t c) {
  size_t i = at + 1;
  bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  bool matched = false;
  bool first = true;
  // A "]" right after the opening (or its negation) is a member, as in the shell.
  while (i < pattern.size() && (pattern[i] != ']' || first)) {
    first = false;
    if (pattern[i] == '\\' && ++i == pattern.size()) break;
    const size_t member_at = i;
    Char low = CharAt(pattern, i);
    i += low.size;
    Char high = low;
    if (i + 1 < pattern.size() && pattern[i] == '-' && pattern[i + 1] != ']') {
      ++i;
      if (pattern[i] == '\\' && ++i == pattern.size()) break;
      high = CharAt(pattern, i);
      i += high.size;
      if (high.code < low.code) {
        return Error(Sprintf("the range at byte %d runs backwards", member_at + 1));
      }
    }
    matched = matched || (c >= low.code && c <= high.code);
  }
  if (i >= pattern.size()) return Error(Sprintf("the set at byte %d has no closing \"]\"", at + 1));
  return ItemMatch{matched != negated, i + 1};
}

// Whether the pattern's single-character item at `p` matches `c`, and where the pattern goes
// on; an error when the item cannot be read.
Result<ItemMatch> MatchItem(std::string_view pattern, size_t p, uint32_t c) {
  switch (pattern[p]) {
    case '?':
      return ItemMatch{true, p + 1};
    case '[':
      return MatchSet(pattern, p, c);
    case '\\': {
      if (p + 1 == pattern.size()) return Error("the pattern ends in \"\\\"");
      Char literal = CharAt(pattern, p + 1);
      return ItemMatch{literal.code == c, p + 1 + literal.size};
    }
    default: {
      Char literal = CharAt(pattern, p);
      return ItemMatch{literal.code == c, p + literal.size};
    }
  }
}

// Matches by the usual two-cursor walk: on a mismatch after a "*", the star takes one more
// character and the walk resumes there. Quadratic at worst, and without recursion.
Result<bool> Match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  std::optional<size_t> star_p, star_t;  // just after the last "*", and where its text begins
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_t = t;
      continue;
    }
    Char c = CharAt(text, t);
    if (p < pattern.size()) {
      Result<ItemMatch> item = MatchItem(pattern, p, c.code);
      if (!item) return item.error();
      if (item->matched) {
        p = item->next;
        t += c.size;
        continue;
      }
    }
    if (!star_p) return false;
    *star_t += CharAt(text, *star_t).size;
    p = *star_p;
    t = *star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

Error CheckGlob(std::string_view pattern) {
  // Every item read once against a character no set holds in error.
  for (size_t p = 0; p < pattern.size();) {
    if (pattern[p] == '*') {
      ++p;
      continue;
    }
    Result<ItemMatch> item = MatchItem(pattern, p, 0);
    if (!item) return item.error();
    p = item->next;
  }
  return {};
}

// No CheckGlob first: the walk reaches the end of the pattern only over items it has read, and
// fails on the first it cannot, so a refused pattern matches nothing without being read twice.
bool GlobMatch(std::string_view pattern, std::string_view text) {
  Result<bool> matched = Match(pattern, text);
  return matched && *matched;
}

}  // namespace utils
