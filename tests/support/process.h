// Starts a program as a child process with its standard output and error captured in files.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct ProcessSpec {
  std::vector<std::string> argv;                         // argv[0] is the program path
  std::vector<std::pair<std::string, std::string>> env;  // set on top of the parent's environment
  std::vector<std::string> unset_env;
  std::string cwd;  // empty: the parent's
  // Runs the program as this user and group instead of the parent's; 0 keeps the parent's.
  // Root passes every permission check and is exempt from the process limit, so tests of
  // those run the program unprivileged (kNobody).
  uid_t user = 0;
  // Resource limits (soft and hard alike) set before the program starts, as prlimit does.
  std::vector<std::pair<int, rlim_t>> limits;
  // Signals the program starts with ignored, as a parent may leave them; every other signal
  // starts with its default disposition.
  std::vector<int> ignored_signals{};
};

inline constexpr uid_t kNobody = 65534;

// The brinewatch program the process tests run: the one this build made, or the one that
// BW_TEST_PROGRAM names (scripts/test --release runs them against the release binary).
std::string ProgramPath();

// A user id that no process runs as and no other test holds, for a test that counts the tasks of
// its user: two test runs side by side on one machine take different ones. Held (by an abstract
// Unix socket bound in its name) until destruction; uid() is 0 when none of the range was free.
class UnusedUser {
 public:
  UnusedUser();
  ~UnusedUser();
  UnusedUser(const UnusedUser&) = delete;
  UnusedUser& operator=(const UnusedUser&) = delete;
  uid_t uid() const { return uid_; }

 private:
  uid_t uid_ = 0;
  int hold_ = -1;
};

class ChildProcess {
 public:
  explicit ChildProcess(const ProcessSpec& spec);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int signo) const;
  // The exit status, or -signal when a signal ended it; nothing when still running at the timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Waits until `text` shows up in the captured standard output or error.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                     bool on_stderr = false);

  std::string Stdout() const;
  std::string Stderr() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_path_;
  std::string err_path_;
};

// `count` sleeping processes of `user`, for a test that takes the places of the user's process
// limit: each has come past its exec, and so runs as `user`, before the next starts. Empty where
// one did not within five seconds.
std::vector<std::unique_ptr<ChildProcess>> SleepersOf(uid_t user, int count);

// A fresh temporary directory, removed with its content at destruction.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Hands the directory to `user` (for a program run as that user).
  void GiveTo(uid_t user) const;
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& content) const;
  // Copies the executable `program` into the directory, so that a user who cannot reach the
  // build tree (a checkout under a home of mode 0700) can run it; returns the copy's path.
  std::string CopyProgram(const std::string& program) const;

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

}  // namespace testing_support
