// The rows of the kernel's TCP socket tables (/proc/net/tcp, /proc/net/tcp6 and their
// per-process copies under /proc/PID/net/).
#pragma once

#include <string>
#include <vector>

namespace testing_support {

inline constexpr char kTcpListen[] = "0A";
inline constexpr char kTcpTimeWait[] = "06";

struct TcpSocket {
  unsigned short local_port = 0;
  std::string state;  // two hexadecimal digits, e.g. kTcpListen
  std::string inode;  // as in "socket:[INODE]" of /proc/PID/fd
};

// The sockets of table `path` (IPv4 or IPv6 layout alike); none when it cannot be read.
std::vector<TcpSocket> ReadTcpTable(const std::string& path);

// The sockets of both the IPv4 and the IPv6 table under `directory` (e.g. "/proc/net").
std::vector<TcpSocket> ReadTcpTables(const std::string& directory);

}  // namespace testing_support
