// Plain blocking sockets on 127.0.0.1 for the test clients and the small test servers (the TLS
// frontend, the CONNECT proxy): listening on a port the system chooses, connecting, writing.
#pragma once

#include <string_view>

namespace testing_support {

// A socket listening on 127.0.0.1 at a port the system chose, or -1; `port` receives the port.
int ListenLoopback(unsigned short& port);

// A socket bound to 127.0.0.1 at a port the system chose, with SO_REUSEADDR, not listening, or
// -1; `port` receives the port. While it stays open, connections to the port are refused, no
// other request for a port of the system's choosing gets it, and a server that sets
// SO_REUSEADDR can still listen on it: a port for a server that comes up later.
int ReserveLoopbackPort(unsigned short& port);

// A TCP socket connected to 127.0.0.1:port, or -1.
int ConnectLoopback(unsigned short port);

// Writes all of `bytes` to a socket or a pipe; false when the peer went away. A socket whose
// peer has gone raises no SIGPIPE.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace testing_support
