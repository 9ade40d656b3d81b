#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

namespace {

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bw-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Whether some process runs as `uid` (a /proc/PID directory belongs to its process's user).
bool UserHasProcesses(uid_t uid) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    struct stat st {};
    if (name.find_first_not_of("0123456789") == std::string::npos &&
        ::stat(entry.path().c_str(), &st) == 0 && st.st_uid == uid) {
      return true;
    }
  }
  return false;
}

// Binds an abstract Unix socket named for `uid`: only one process on the machine can hold it,
// and it goes with the process, however that ends.
int HoldUser(uid_t uid) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string name = "brinewatch-test-user-" + std::to_string(uid);
  name.copy(addr.sun_path + 1, sizeof(addr.sun_path) - 2);
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

UnusedUser::UnusedUser() {
  // Users no Debian system allocates (the upper part of the range for Debian's own packages);
  // the search starts at a place of this process's own so that concurrent runs rarely meet.
  constexpr uid_t kFirst = 64000;
  constexpr uid_t kCount = 990;
  const auto start = static_cast<uid_t>(::getpid()) % kCount;
  for (uid_t i = 0; i < kCount && uid_ == 0; ++i) {
    const uid_t uid = kFirst + (start + i) % kCount;
    hold_ = HoldUser(uid);
    if (hold_ < 0) continue;
    if (!UserHasProcesses(uid)) {
      uid_ = uid;
    } else {
      ::close(hold_);
      hold_ = -1;
    }
  }
}

UnusedUser::~UnusedUser() {
  if (hold_ >= 0) ::close(hold_);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TempDir::TempDir() : path_(MakeTempDir()) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

void TempDir::GiveTo(uid_t user) const {
  if (::chown(path_.c_str(), user, user) != 0) std::perror(path_.c_str());
}

void TempDir::Write(const std::string& name, const std::string& content) const {
  std::ofstream out(File(name), std::ios::binary);
  out << content;
}

std::string TempDir::CopyProgram(const std::string& program) const {
  const std::string copy = File(std::filesystem::path(program).filename().string());
  std::error_code ec;
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) std::fprintf(stderr, "%s: %s\n", copy.c_str(), ec.message().c_str());
  ::chmod(copy.c_str(), 0755);
  return copy;
}

std::vector<std::unique_ptr<ChildProcess>> SleepersOf(uid_t user, int count) {
  ProcessSpec spec;
  spec.argv = {"/bin/sleep", "30"};
  spec.user = user;
  std::vector<std::unique_ptr<ChildProcess>> sleepers;
  for (int i = 0; i < count; ++i) {
    sleepers.push_back(std::make_unique<ChildProcess>(spec));
    const std::string comm = "/proc/" + std::to_string(sleepers.back()->pid()) + "/comm";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ReadFile(comm) != "sleep\n") {
      if (std::chrono::steady_clock::now() >= deadline) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return sleepers;
}

std::string ProgramPath() {
  const char* chosen = std::getenv("BW_TEST_PROGRAM");
  return chosen != nullptr && *chosen != '\0' ? chosen : BW_BRINEWATCH_BINARY;
}

ChildProcess::ChildProcess(const ProcessSpec& spec) {
  std::string dir = MakeTempDir();
  out_path_ = dir + "/stdout";
  err_path_ = dir + "/stderr";
  pid_ = ::fork();
  if (pid_ != 0) return;
  // Child: own process group, so signals sent to it reach only it.
  ::setpgid(0, 0);
  int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int in = ::open("/dev/null", O_RDONLY);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(err, 2);
  for (const auto& name : spec.unset_env) ::unsetenv(name.c_str());
  for (const auto& [name, value] : spec.env) ::setenv(name.c_str(), value.c_str(), 1);
  if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) ::_exit(126);
  for (const auto& [resource, limit] : spec.limits) {
    rlimit value{limit, limit};
    if (::setrlimit(static_cast<__rlimit_resource>(resource), &value) != 0) ::_exit(124);
  }
  if (spec.user != 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(spec.user) != 0 || ::setuid(spec.user) != 0)) {
    ::_exit(125);
  }
  // The default dispositions, whatever the test runner set.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signo : spec.ignored_signals) ::signal(signo, SIG_IGN);
  std::vector<char*> argv;
  for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

ChildProcess::~ChildProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(out_path_).parent_path(), ec);
}

void ChildProcess::Signal(int signo) const {
  if (pid_ > 0) ::kill(pid_, signo);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ChildProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                                 bool on_stderr) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if ((on_stderr ? Stderr() : Stdout()).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string ChildProcess::Stdout() const { return ReadFile(out_path_); }
std::string ChildProcess::Stderr() const { return ReadFile(err_path_); }

}  // namespace testing_support
