// Reading the recorded engine answers shared by the tests.
#pragma once

#include "support/fixtures.h"

namespace metrics_test {

using testing_support::EngineSample;
using testing_support::EngineSamplePath;

}  // namespace metrics_test
