// Tools a test runs where they are installed: whether one is, and what promtool says of an
// exposition.
#pragma once

#include <string>
#include <utility>

#include "support/process.h"

namespace testing_support {

// Whether `program` is on the PATH.
bool Installed(const std::string& program);

// What `promtool check metrics` says of `page` (standard output and error together), with its
// exit status (-1 where it did not exit). The page is written into `dir`.
std::pair<int, std::string> PromtoolCheckMetrics(const TempDir& dir, const std::string& page);

}  // namespace testing_support
