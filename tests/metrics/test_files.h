// Reading the recorded engine answers shared by the tests.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace metrics_test {

// The content of a file under the recorded engine answers, e.g. "docker-20.10/15-….body".
inline std::string EngineSample(const std::string& name) {
  std::ifstream in(std::string(BW_SHARED_DIR) + "/engine-samples/" + name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline std::string EngineSamplePath(const std::string& name) {
  return std::string(BW_SHARED_DIR) + "/engine-samples/" + name;
}

}  // namespace metrics_test
