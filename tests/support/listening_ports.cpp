#include "support/listening_ports.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "support/tcp_table.h"

namespace testing_support {
namespace {

// The inodes of the sockets among the open descriptors of `pid` ("socket:[12345]").
std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds, ec)) {
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec || !target.starts_with("socket:[") || !target.ends_with("]")) continue;
    inodes.insert(target.substr(8, target.size() - 9));
  }
  return inodes;
}

// False once `pid` has ended (a zombie or gone): it will never listen.
bool Running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z' &&
         text[name_end + 2] != 'X';
}

}  // namespace

std::vector<unsigned short> ListeningPorts(pid_t pid) {
  const std::set<std::string> inodes = SocketInodes(pid);
  std::vector<unsigned short> ports;
  for (const TcpSocket& socket : ReadTcpTables("/proc/" + std::to_string(pid) + "/net")) {
    if (socket.state == kTcpListen && inodes.count(socket.inode))
      ports.push_back(socket.local_port);
  }
  return ports;
}

std::optional<unsigned short> WaitForListeningPort(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline && Running(pid)) {
    std::vector<unsigned short> ports = ListeningPorts(pid);
    if (!ports.empty()) return ports.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace testing_support
