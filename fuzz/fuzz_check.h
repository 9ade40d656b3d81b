// What a fuzz target uses to state a property of its parser. A broken property prints what
// was expected and aborts, which libFuzzer records as a crash with its input, and which fails
// the replay test of the ordinary build.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void Fail(const char* expression, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, expression);
  std::abort();
}

// The fuzzer's bytes as text.
inline std::string_view AsText(const unsigned char* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::fuzz::Fail(#condition, __FILE__, __LINE__))
