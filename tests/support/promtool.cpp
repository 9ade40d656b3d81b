#include "support/promtool.h"

#include <sys/wait.h>

#include <cstdlib>

namespace testing_support {

bool Installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::pair<int, std::string> PromtoolCheckMetrics(const TempDir& dir, const std::string& page) {
  dir.Write("page.txt", page);
  std::string command = "promtool check metrics < " + dir.File("page.txt") + " > " +
                        dir.File("promtool.out") + " 2>&1";
  int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir.File("promtool.out"))};
}

}  // namespace testing_support
