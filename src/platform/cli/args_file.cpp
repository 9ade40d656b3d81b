/*
 * Turns a file of arguments into a list: ReadArgumentsFile loads the whole file into memory, then
 * SplitArgumentLines cuts it into lines. Failures travel as errno numbers until OpenFailed or
 * ReadFailed gives them text.
 */
#include "platform/cli/args_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pkg/utils/format.h"

namespace cli {
namespace {

utils::Error OpenFailed(const std::string& path, int error_number) {
  return utils::Error(
      utils::Sprintf("failed to open arguments file %q: %s", path, std::strerror(error_number)));
}

utils::Error ReadFailed(const std::string& path, int error_number) {
  return utils::Error(
      utils::Sprintf("failed to read arguments from %q: %s", path, std::strerror(error_number)));
}

// Reads everything from `fd`; the errno of a failed read otherwise.
int ReadAll(int fd, std::string* contents) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    contents->append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::vector<std::string> SplitArgumentLines(std::string_view contents) {
  std::vector<std::string> arguments;
  while (!contents.empty()) {
    size_t end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    // The line end is removed with its line, so text ending in "\n" leaves nothing for a further
    // argument. "a\r\n\n#x\nb" gives "a", "" and "b".
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    // Drops the carriage return of a CRLF line end, so that it does not become part of the
    // argument.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line[0] == '#') continue;
    arguments.emplace_back(line);
  }
  return arguments;
}

utils::Result<std::vector<std::string>> ReadArgumentsFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OpenFailed(path, errno);
  std::string contents;
  int error_number = ReadAll(fd, &contents);
  ::close(fd);
  // Uses the number saved by ReadAll, since close may change errno.
  if (error_number != 0) return ReadFailed(path, error_number);
  return SplitArgumentLines(contents);
}

}  // namespace cli
