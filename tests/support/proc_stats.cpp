#include "support/proc_stats.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/process.h"
#include "support/tcp_table.h"

namespace testing_support {

namespace {

// The number of the line `name` ("Threads:") of /proc/PID/status, or -1.
long StatusField(pid_t pid, const std::string& name) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
  }
  return -1;
}

}  // namespace

int ThreadCount(pid_t pid) { return static_cast<int>(StatusField(pid, "Threads:")); }

long ResidentKiB(pid_t pid) { return StatusField(pid, "VmRSS:"); }

int DescriptorCount(pid_t pid) {
  std::error_code ec;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
       !ec && it != end; it.increment(ec)) {
    ++count;
  }
  return ec ? -1 : count;
}

double CpuSeconds(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // Fields after the command name (which may hold blanks): state is field 3, utime 14, stime 15.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int n = 3; n <= 15 && rest >> field; ++n) {
    if (n == 14) utime = std::stoll(field);
    if (n == 15) stime = std::stoll(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

int OpenConnectionsOnPort(unsigned short port) {
  int count = 0;
  for (const TcpSocket& socket : ReadTcpTables("/proc/net")) {
    count += socket.local_port == port && socket.state != kTcpListen && socket.state != kTcpTimeWait
                 ? 1
                 : 0;
  }
  return count;
}

bool SetLimit(pid_t pid, int resource, rlim_t limit) {
  rlimit value{limit, limit};
  return ::prlimit(pid, static_cast<__rlimit_resource>(resource), &value, nullptr) == 0;
}

}  // namespace testing_support
