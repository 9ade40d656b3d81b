// Whole outputs (help text, manual page, exposition, ...) compared byte for byte with a reviewed
// copy under tests/golden/. With BW_UPDATE_GOLDEN=1 in the environment the copy is rewritten
// from the output instead (scripts/test --update-golden), and the change is reviewed as a diff.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

// The environment variable that turns comparing into rewriting.
inline constexpr char kUpdateGoldenVariable[] = "BW_UPDATE_GOLDEN";

// Compares `actual` with the golden file `name` (a path under tests/golden/); a difference
// names the first differing line (or byte, for binary content) and how to regenerate.
::testing::AssertionResult MatchesGolden(const std::string& name, const std::string& actual);

// Where two outputs first differ, for a reader: empty when they are equal.
std::string FirstDifference(const std::string& expected, const std::string& actual);

}  // namespace testing_support
