// Starts a program as a child process with its standard output and error captured in files.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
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
};

inline constexpr uid_t kNobody = 65534;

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

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);

}  // namespace testing_support
