// Headless Chromium driven over its DevTools pipe: JSON messages separated by NUL bytes on the
// child's descriptors 3 (commands in) and 4 (replies and events out). No sockets, no ports.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pkg/utils/result.h"

namespace testing_support {

// The path of the chromium program, or "" when it is not installed.
std::string FindChromium();

// Decodes standard base64 (as DevTools sends screenshots); "" for malformed input.
std::string DecodeBase64(const std::string& text);

class Chromium {
 public:
  // Starts `program` headless with a fresh profile in `profile_dir`; its own output goes to
  // `log_path`.
  static utils::Result<std::unique_ptr<Chromium>> Launch(const std::string& program,
                                                         const std::string& profile_dir,
                                                         const std::string& log_path);
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // Sends a command (`params` is a JSON object text; `session` empty for the browser itself)
  // and returns the raw JSON reply. Events arriving meanwhile are kept in events().
  utils::Result<std::string> Call(const std::string& method, const std::string& params = "{}",
                                  const std::string& session = "");
  // Reads until an event (kept or new) satisfies `match`, or the deadline passes.
  bool WaitForEvent(const std::function<bool(const std::string& event)>& match,
                    std::chrono::steady_clock::time_point deadline);
  // Reads until an event named `method` has arrived (kept or new), or the deadline passes.
  bool WaitForEvent(const std::string& method, std::chrono::steady_clock::time_point deadline);
  // Raw JSON of every event received so far, in arrival order.
  const std::vector<std::string>& events() const { return events_; }
  // Closes the browser and waits for the process; kills it when it does not end in time.
  void Close();

 private:
  Chromium(pid_t pid, int to_browser, int from_browser);
  utils::Result<std::string> ReadMessage(std::chrono::steady_clock::time_point deadline);

  pid_t pid_;
  int to_browser_;
  int from_browser_;
  int next_id_ = 1;
  std::string pending_;  // bytes read past the last complete message
  std::vector<std::string> events_;
  std::chrono::seconds call_timeout_{60};
};

}  // namespace testing_support
