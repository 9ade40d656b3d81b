// The contents of an "@" argument file, split into arguments.
//
// Input: one byte that says where to cut the rest in two, then the contents.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/cli/args_file.h"

namespace {

using Arguments = std::vector<std::string>;

// How many lines of `contents` are no comments: as many arguments as the file must give.
size_t CountArgumentLines(std::string_view contents) {
  size_t count = 0;
  size_t start = 0;
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    count += contents[start] != '#';
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return count;
}

void CheckArguments(std::string_view contents, const Arguments& arguments) {
  FUZZ_CHECK(arguments.size() == CountArgumentLines(contents));
  // Each argument is the rest of its line, in the file's order, less one carriage return.
  size_t at = 0;
  for (const std::string& argument : arguments) {
    FUZZ_CHECK(argument.find('\n') == std::string::npos);
    FUZZ_CHECK(!argument.starts_with('#'));
    at = contents.find(argument, at);
    FUZZ_CHECK(at != std::string_view::npos);
    at += argument.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    FUZZ_CHECK(cli::SplitArgumentLines({}).empty());
    return 0;
  }
  const std::string_view contents = fuzz::AsText(data + 1, size - 1);
  const Arguments arguments = cli::SplitArgumentLines(contents);
  CheckArguments(contents, arguments);

  const bool open_last_line = !contents.empty() && !contents.ends_with('\n');
  // A final line end adds no argument.
  if (open_last_line) {
    FUZZ_CHECK(cli::SplitArgumentLines(std::string(contents) + "\n") == arguments);
  }
  // Two files joined by a line end hold the arguments of both, in order.
  const std::string_view first = contents.substr(0, data[0] % (contents.size() + 1));
  const std::string_view second = contents.substr(first.size());
  if (!first.empty() && !first.ends_with('\n')) {
    Arguments joined = cli::SplitArgumentLines(first);
    for (std::string& argument : cli::SplitArgumentLines(second)) joined.push_back(argument);
    FUZZ_CHECK(cli::SplitArgumentLines(std::string(first) + "\n" + std::string(second)) == joined);
  }
  return 0;
}
