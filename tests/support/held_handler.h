// A route handler that holds every request until the test releases it, counting the requests
// inside. Header only: tests that use it link bw_http.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "pkg/utils/event.h"
#include "platform/http/message.h"

namespace testing_support {

struct HeldHandler {
  utils::Event release;
  std::atomic<int> inside{0};

  // Holds, then answers as `answer` does.
  http::Handler Holding(http::Handler answer) {
    return [this, answer = std::move(answer)](const http::Request& req, http::Response& res) {
      ++inside;
      release.Wait();
      answer(req, res);
    };
  }
  void WaitUntilInside(int n) const {
    while (inside < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

}  // namespace testing_support
