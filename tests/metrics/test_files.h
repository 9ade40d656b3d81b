// Reading the recorded engine answers shared by the tests.
#pragma once

#include "support/fixtures.h"

namespace metrics_test {

using test_support::EngineSample;
using test_support::EngineSamplePath;

}  // namespace metrics_test
