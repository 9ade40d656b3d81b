// A parser with one option of each kind, as a package would declare them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/utils/duration.h"
#include "platform/cli/parser.h"

namespace cli {

// Each field starts at something other than what its option stores by default, so a default that
// was never applied shows up: the flags start true but end false, and size starts at -1 but ends
// at 100.
struct Values {
  std::string text = "unset";
  bool flag = true;
  bool other = true;
  std::string path;
  utils::Duration interval;
  int64_t size = -1;
};

// The error line of the fixture's application.
inline std::string ErrorLine(const std::string& message) {
  return "app: error: " + message + ", try --help\n";
}

class CliParserFixture : public testing::Test {
 protected:
  void SetUp() override {
    parser_.SetArguments({"/usr/local/bin/app"});
    // The parser already has its help option before any Add, so only the short letter is set here;
    // the cases for -h and -oh depend on it.
    parser_.Find("help")->short_letter = 'h';
    // Without a default text, leaving the option out must replace "unset" with an empty string.
    parser_.Add({.name = "text", .short_letter = 's', .help = "Some text", .target = &v_.text});
    parser_.Add({.name = "flag", .help = "A flag", .target = &v_.flag});
    parser_.Add(
        {.name = "other", .short_letter = 'o', .help = "Another flag", .target = &v_.other});
    parser_.Add({.name = "config",
                 .short_letter = 'c',
                 .help = "Configuration file",
                 .default_text = "/etc/default.yaml",
                 .target = &v_.path});
    parser_.Add(
        {.name = "interval", .help = "An interval", .default_text = "1s", .target = &v_.interval});
    parser_.Add({.name = "size", .help = "A size", .default_text = "100", .target = &v_.size});
  }

  Outcome Parse(const std::vector<std::string>& args) { return parser_.Parse(args); }

  // Declared before parser_, which is given pointers to these fields, so that they outlive it.
  Values v_;
  Parser parser_;
};

}  // namespace cli
