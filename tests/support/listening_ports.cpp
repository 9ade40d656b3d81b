#include "support/listening_ports.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace testing_support {
namespace {

constexpr char kListenState[] = "0A";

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

// Appends the local ports of the listening sockets of a /proc/net/tcp-style table whose inode
// is one of `inodes`. Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid
// timeout inode ...; local_address is ADDRESS:PORT in hexadecimal.
void AddListeningPorts(const std::string& table, const std::set<std::string>& inodes,
                       std::vector<unsigned short>& ports) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    size_t colon = local.rfind(':');
    if (state != kListenState || colon == std::string::npos || !inodes.count(inode)) continue;
    ports.push_back(static_cast<unsigned short>(std::stoul(local.substr(colon + 1), nullptr, 16)));
  }
}

}  // namespace

std::vector<unsigned short> ListeningPorts(pid_t pid) {
  std::set<std::string> inodes = SocketInodes(pid);
  std::vector<unsigned short> ports;
  const std::string net = "/proc/" + std::to_string(pid) + "/net/";
  AddListeningPorts(net + "tcp", inodes, ports);
  AddListeningPorts(net + "tcp6", inodes, ports);
  return ports;
}

std::optional<unsigned short> WaitForListeningPort(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<unsigned short> ports = ListeningPorts(pid);
    if (!ports.empty()) return ports.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace testing_support
