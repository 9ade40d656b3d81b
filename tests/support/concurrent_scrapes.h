// Many scrapes of the real program at once, each on a connection of its own, while the
// program's threads are counted from /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

struct ConcurrentScrapesResult {
  std::vector<std::string> replies;  // whole HTTP replies, in the order the scrapes were sent
  int peak_threads = 0;              // the most threads the program had meanwhile
};

// Sends `count` scrapes of /metrics at once to the program `pid` listening on `port`.
ConcurrentScrapesResult ConcurrentScrapes(unsigned short port, int count, pid_t pid);

}  // namespace testing_support
