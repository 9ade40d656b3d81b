// Shell-style wildcard patterns, as a shell matches a file name against them: "*" matches any
// run of characters, "?" one character, "[…]" one character of a set ("[a-z0-9]", negated by
// a leading "!" or "^"), and "\" takes the next character literally. Unlike a shell's path
// expansion, "*" and "?" also match "/", so that one pattern can cover an image's registry and
// repository. Characters are UTF-8 sequences; a byte that begins no valid sequence counts as
// one character of its own.
#pragma once

#include <string_view>

#include "pkg/utils/result.h"

namespace utils {

// Why `pattern` is no pattern (a "[" without its "]", a range running backwards, a trailing "\"),
// or no error.
Error CheckGlob(std::string_view pattern);

// True when the whole of `text` matches `pattern`. A pattern that CheckGlob refuses matches
// nothing.
bool GlobMatch(std::string_view pattern, std::string_view text);

}  // namespace utils
