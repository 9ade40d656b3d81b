/*
 * Starts Chromium as a child process and exchanges JSON messages with it over a pair of pipes.
 * Launch makes the pipes, forks and hands the parent's ends to the object. Call writes a numbered
 * command and reads until the reply with that number comes, keeping whatever else arrives in
 * events_; WaitForEvent searches that list before it reads more. Both take whole messages from
 * ReadMessage, which holds partial ones in pending_. Nothing guards this state with a lock, so an
 * object serves one thread at a time.
 */
#include "server/browser/devtools_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include <simdjson.h>

#include "pkg/utils/escape.h"
#include "pkg/utils/format.h"
#include "support/loopback.h"

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// The "id" of a reply, or -1 for an event (or anything that is no JSON object).
int64_t MessageId(const std::string& message) {
  simdjson::dom::parser parser;
  // Call numbers its commands from 1 upwards, so -1 matches none of them.
  int64_t id = -1;
  if (parser.parse(message)["id"].get_int64().get(id) != simdjson::SUCCESS) return -1;
  return id;
}

// A descriptor numbered above 4, so that placing the pipe ends on 3 and 4 in the child cannot
// clobber one of ours (a test runner may leave its own descriptors open on 3 and up).
int AboveFour(int fd) {
  // Takes the lowest free number from 5 up. The copy is close-on-exec, so the browser does not
  // inherit it.
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 5);
  ::close(fd);
  return moved;
}

// The pipe option makes Chromium talk on descriptors 3 and 4, where Launch puts the pipe ends. The
// blank page at the end gives the caller a page target to attach to.
std::vector<std::string> BrowserArguments(const std::string& program,
                                          const std::string& profile_dir) {
  return {program,
          "--headless",
          "--no-sandbox",
          "--disable-gpu",
          "--disable-quic",
          "--no-first-run",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--user-data-dir=" + profile_dir,
          "--remote-debugging-pipe",
          "--window-size=1280,900",
          "about:blank"};
}

}  // namespace

std::string FindChromium() {
  for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

std::string DecodeBase64(const std::string& text) {
  std::array<int, 256> value;
  // Bytes outside the alphabet keep -1, which makes the decoder return "" for them, line breaks
  // included.
  value.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = i;
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    if (c == '=') break;
    if (value[c] < 0) return "";
    // Each character adds six bits, and a byte leaves as soon as eight are there. For TWFu the
    // first two characters give 12 bits: M goes out and 4 stay. F brings 10: a goes out and 2
    // stay. With u there are 8, which is n.
    bits = (bits << 6) | static_cast<unsigned>(value[c]);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

utils::Result<std::unique_ptr<Chromium>> Chromium::Launch(const std::string& program,
                                                          const std::string& profile_dir,
                                                          const std::string& log_path) {
  int commands[2];
  int replies[2];
  // Without close-on-exec the browser would inherit the write end of its own command pipe and
  // would not see its end when Close closes ours.
  if (::pipe2(commands, O_CLOEXEC) != 0) return utils::Error("pipe failed");
  if (::pipe2(replies, O_CLOEXEC) != 0) return utils::Error("pipe failed");
  for (int* fd : {&commands[0], &commands[1], &replies[0], &replies[1]}) *fd = AboveFour(*fd);
  std::vector<std::string> args = BrowserArguments(program, profile_dir);
  // Holds pointers into `args`, which must stay unchanged until execv. Both are built before the
  // fork, so the child allocates nothing.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log_fd < 0) return utils::Error("cannot open " + log_path);
  log_fd = AboveFour(log_fd);
  // The child makes only system calls that are allowed after a fork in a program with threads. If
  // execv fails, Launch still succeeds; the caller finds out when a later read meets the end of
  // the pipe.
  pid_t pid = ::fork();
  if (pid < 0) return utils::Error("fork failed");
  if (pid == 0) {
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    ::dup2(commands[0], 3);  // dup2 clears close-on-exec on the copies
    ::dup2(replies[1], 4);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(commands[0]);
  ::close(replies[1]);
  ::close(log_fd);
  // The constructor is private, so make_unique could not call it. The object now owns the process
  // and both descriptors.
  return std::unique_ptr<Chromium>(new Chromium(pid, commands[1], replies[0]));
}

Chromium::Chromium(pid_t pid, int to_browser, int from_browser)
    : pid_(pid), to_browser_(to_browser), from_browser_(from_browser) {}

Chromium::~Chromium() { Close(); }

utils::Result<std::string> Chromium::ReadMessage(Clock::time_point deadline) {
  while (true) {
    // One read may bring several messages or part of one. A complete message is returned before
    // the clock is looked at, even when the deadline has passed.
    size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      std::string message = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return message;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return utils::Error("timed out waiting for the browser");
    pollfd poll_fd{from_browser_, POLLIN, 0};
    int ready = ::poll(&poll_fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A poll that timed out goes back to the deadline check, which ends the wait.
    if (ready <= 0) continue;
    char buffer[65536];
    ssize_t n = ::read(from_browser_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return utils::Error("the browser closed its pipe");
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

utils::Result<std::string> Chromium::Call(const std::string& method, const std::string& params,
                                          const std::string& session) {
  int id = next_id_++;
  // `params` goes in as it stands, so it must already be valid JSON; method and session are quoted
  // here.
  std::string message = utils::Sprintf("{\"id\":%d,\"method\":%s,\"params\":%s", id,
                                       utils::JsonQuote(method), params);
  if (!session.empty()) message += ",\"sessionId\":" + utils::JsonQuote(session);
  message += "}";
  // Appended as a character, because a string literal would end at the NUL and add nothing.
  message += '\0';
  if (!testing_support::WriteAll(to_browser_, message))
    return utils::Error("cannot write to the browser");
  // One deadline covers the whole exchange, so a steady flow of events cannot prolong it.
  auto deadline = Clock::now() + call_timeout_;
  while (true) {
    auto read = ReadMessage(deadline);
    if (!read) return read.error();
    // A late reply to an earlier command that timed out has another number and lands in events_
    // too.
    if (MessageId(*read) == id) return std::move(*read);
    events_.push_back(std::move(*read));
  }
}

bool Chromium::WaitForEvent(const std::function<bool(const std::string& event)>& match,
                            Clock::time_point deadline) {
  // Events are not used up by a match: a second wait for the same event returns at once with the
  // old one.
  for (const std::string& event : events_) {
    if (match(event)) return true;
  }
  while (true) {
    auto read = ReadMessage(deadline);
    if (!read) return false;
    events_.push_back(std::move(*read));
    if (match(events_.back())) return true;
  }
}

bool Chromium::WaitForEvent(const std::string& method, Clock::time_point deadline) {
  // A search in the raw text, which relies on there being no blank after the colon. The closing
  // quote keeps a name from matching a longer one that starts with it.
  const std::string marker = "\"method\":" + utils::JsonQuote(method);
  return WaitForEvent(
      [&marker](const std::string& event) { return event.find(marker) != std::string::npos; },
      deadline);
}

void Chromium::Close() {
  // Lets the destructor follow an explicit Close without waiting for the process twice.
  if (pid_ <= 0) return;
  call_timeout_ = std::chrono::seconds(5);
  // The result is ignored: with or without an answer, the pipes are closed and the process is
  // waited for.
  Call("Browser.close");
  ::close(to_browser_);
  ::close(from_browser_);
  // 500 rounds of 10 ms give the browser about five seconds. A successful waitpid also reaps it,
  // so no zombie remains.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace testing_support
