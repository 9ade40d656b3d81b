#include "support/tcp_table.h"

#include <fstream>
#include <sstream>

namespace testing_support {

// Columns: sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...;
// local_address is ADDRESS:PORT in hexadecimal.
std::vector<TcpSocket> ReadTcpTable(const std::string& path) {
  std::vector<TcpSocket> sockets;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const size_t colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    const auto port = static_cast<unsigned short>(std::stoul(local.substr(colon + 1), nullptr, 16));
    sockets.push_back({port, state, inode});
  }
  return sockets;
}

std::vector<TcpSocket> ReadTcpTables(const std::string& directory) {
  std::vector<TcpSocket> sockets = ReadTcpTable(directory + "/tcp");
  std::vector<TcpSocket> v6 = ReadTcpTable(directory + "/tcp6");
  sockets.insert(sockets.end(), v6.begin(), v6.end());
  return sockets;
}

}  // namespace testing_support
