// The recorded engine answers kept under tests/fixtures/engine-samples/. A fixture that is
// missing or unreadable fails the test that asked for it, naming its path.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace testing_support {

// The path of a recorded engine answer, e.g. EngineSamplePath("docker-20.10/01-ping-head.http").
inline std::string EngineSamplePath(const std::string& name) {
  std::string path = std::string(BW_SOURCE_DIR) + "/tests/fixtures/engine-samples/" + name;
  if (access(path.c_str(), R_OK) != 0) ADD_FAILURE() << "missing fixture: " << path;
  return path;
}

// The whole content of the file at `path`; a file that cannot be opened fails the test.
inline std::string ReadFixtureFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read fixture: " << path;
    return {};
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The content of a recorded engine answer.
inline std::string EngineSample(const std::string& name) {
  return ReadFixtureFile(EngineSamplePath(name));
}

}  // namespace testing_support
