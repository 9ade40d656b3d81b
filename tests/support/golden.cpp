#include "support/golden.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "pkg/utils/format.h"

namespace testing_support {
namespace {

std::string GoldenPath(const std::string& name) { return std::string(BW_GOLDEN_DIR) + "/" + name; }

bool Updating() {
  const char* value = ::getenv(kUpdateGoldenVariable);
  return value != nullptr && std::string(value) == "1";
}

// Written beside the target and renamed over it, so that tests writing the same golden file at
// once never leave a mixture.
bool WriteWhole(const std::string& path, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const std::string temporary = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) return false;
  }
  std::filesystem::rename(temporary, path, ec);
  return !ec;
}

bool IsText(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 || c == '\n' || c == '\t' || c == '\r';
  });
}

size_t FirstDifferingByte(const std::string& a, const std::string& b) {
  return static_cast<size_t>(
      std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
      a.begin());
}

// The line of `s` that holds offset `at` (without its line feed), or a marker past the end.
std::string LineAt(const std::string& s, size_t at) {
  if (at >= s.size()) return "(end of output)";
  const size_t begin = s.rfind('\n', at == 0 ? 0 : at - 1);
  const size_t from = at == 0 || begin == std::string::npos ? 0 : begin + 1;
  const size_t end = s.find('\n', at);
  return utils::Quote(s.substr(from, end == std::string::npos ? end : end - from));
}

// Up to 16 bytes of `s` from `at`, in hexadecimal.
std::string BytesAt(const std::string& s, size_t at) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = at; i < s.size() && i < at + 16; ++i) {
    const auto byte = static_cast<unsigned char>(s[i]);
    hex += {kDigits[byte >> 4], kDigits[byte & 15], ' '};
  }
  return hex.empty() ? "(end of output)" : hex;
}

}  // namespace

std::string FirstDifference(const std::string& expected, const std::string& actual) {
  if (expected == actual) return {};
  const size_t at = FirstDifferingByte(expected, actual);
  if (!IsText(expected) || !IsText(actual)) {
    return utils::Sprintf(
        "first difference at byte %d of %d (golden) and %d (actual)\n"
        "  golden: %s\n  actual: %s",
        at, expected.size(), actual.size(), BytesAt(expected, at), BytesAt(actual, at));
  }
  const auto line = std::count(expected.begin(), expected.begin() + at, '\n') + 1;
  return utils::Sprintf("first difference on line %d\n  golden: %s\n  actual: %s", line,
                        LineAt(expected, at), LineAt(actual, at));
}

::testing::AssertionResult MatchesGolden(const std::string& name, const std::string& actual) {
  const std::string path = GoldenPath(name);
  if (Updating()) {
    if (WriteWhole(path, actual)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cannot write golden file " << path;
  }
  std::ifstream in(path, std::ios::binary);
  const std::string regenerate =
      "\nIf the change is intended, regenerate with scripts/test --update-golden (or " +
      std::string(kUpdateGoldenVariable) + "=1 ctest -R Golden) and review the diff of " + path;
  if (!in) return ::testing::AssertionFailure() << "no golden file " << path << regenerate;
  const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string difference = FirstDifference(expected, actual);
  if (difference.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "output differs from golden file tests/golden/" << name
                                       << ": " << difference << regenerate;
}

}  // namespace testing_support
