// The command line with the program's options, argument files included.
//
// Input: the arguments, separated by NUL bytes; optionally a form feed followed by the contents
// of the one argument file. Every argument "@<anything>" names that file, so that no input
// reaches other files of the machine; a bare "@" stays as it is.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/cli/parser.h"
#include "server/command_line.h"

namespace {

constexpr char kArgumentSeparator = '\0';
constexpr char kFileSeparator = '\f';

// A private file for the argument file's contents, removed when the process ends.
class ArgumentFile {
 public:
  ArgumentFile() {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/bw-fuzz-args-XXXXXX";
    fd_ = ::mkstemp(path_.data());
    FUZZ_CHECK(fd_ >= 0);
  }
  ~ArgumentFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  void Fill(std::string_view contents) {
    FUZZ_CHECK(::ftruncate(fd_, 0) == 0);
    FUZZ_CHECK(::pwrite(fd_, contents.data(), contents.size(), 0) ==
               static_cast<ssize_t>(contents.size()));
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

cli::Parser& ProgramParser() {
  static cli::Parser* parser = [] {
    auto* p = new cli::Parser();
    server::DeclareOptions(*p, *new server::CommandLine());
    p->SetArguments({"brinewatch"});
    return p;
  }();
  return *parser;
}

std::vector<std::string> ArgumentsOf(std::string_view text, const std::string& file) {
  std::vector<std::string> args;
  while (!text.empty()) {
    size_t end = text.find(kArgumentSeparator);
    std::string arg(text.substr(0, end));
    if (arg.size() > 1 && arg[0] == '@') arg = "@" + file;
    args.push_back(std::move(arg));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ArgumentFile file;
  std::string_view input = fuzz::AsText(data, size);
  size_t split = input.find(kFileSeparator);
  file.Fill(split == std::string_view::npos ? std::string_view() : input.substr(split + 1));
  std::vector<std::string> args = ArgumentsOf(input.substr(0, split), file.path());

  cli::Outcome outcome = ProgramParser().Parse(args);
  if (!outcome.exit) {
    FUZZ_CHECK(outcome.out.empty() && outcome.err.empty());
  } else if (outcome.status == 1) {
    FUZZ_CHECK(outcome.err.starts_with("brinewatch: error: "));
  } else {
    FUZZ_CHECK(outcome.status == 0);
  }
  return 0;
}
