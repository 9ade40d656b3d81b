#include "support/concurrent_scrapes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/proc_stats.h"
#include "support/raw_connection.h"

namespace testing_support {

ConcurrentScrapesResult ConcurrentScrapes(unsigned short port, int count, pid_t pid) {
  std::vector<std::unique_ptr<RawConnection>> conns;
  for (int i = 0; i < count; ++i) {
    conns.push_back(std::make_unique<RawConnection>(port));
    conns.back()->Send("GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  std::atomic<bool> done{false};
  std::atomic<int> peak{0};
  std::thread watch([&] {
    while (!done) {
      peak = std::max(peak.load(), ThreadCount(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  ConcurrentScrapesResult result;
  for (auto& conn : conns) result.replies.push_back(conn->ReadToEnd());
  done = true;
  watch.join();
  result.peak_threads = peak;
  return result;
}

}  // namespace testing_support
