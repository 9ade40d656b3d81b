#include "support/child_text.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/process.h"

namespace testing_support {

std::string TextFromChild(const std::function<std::string(int out)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const std::string text = body(fds[1]);
    [[maybe_unused]] ssize_t n = ::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

std::string TextAsNobody(const std::function<std::string()>& body) {
  return TextFromChild([&](int) -> std::string {
    if (::getuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      return "could not drop privileges";
    }
    return body();
  });
}

}  // namespace testing_support
