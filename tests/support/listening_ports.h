// The TCP ports a process listens on, read from /proc: a server started with port 0 in a
// child process tells the test where it went.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

namespace testing_support {

// The ports of the listening TCP sockets (IPv4 and IPv6) that process `pid` holds open.
std::vector<unsigned short> ListeningPorts(pid_t pid);

// The first port `pid` listens on, once it listens; nothing after `timeout`, or as soon as the
// process has ended.
std::optional<unsigned short> WaitForListeningPort(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace testing_support
