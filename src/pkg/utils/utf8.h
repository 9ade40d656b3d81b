// Well-formed UTF-8: no overlong forms, no surrogates (U+D800-U+DFFF), nothing beyond U+10FFFF,
// no sequence cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace utils {

// The length (1-4) of the well-formed sequence at the start of `s`, or 0 when `s` is empty or
// does not start with one.
size_t Utf8SequenceLength(std::string_view s);

// The code point of `sequence`, which must be one whole well-formed sequence.
uint32_t DecodeUtf8Sequence(std::string_view sequence);

// True when all of `s` is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);

// `s` with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string ReplaceInvalidUtf8(std::string_view s);

}  // namespace utils
