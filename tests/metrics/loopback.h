// Small blocking socket helpers for the test servers that stand in front of the simulated
// engine (the TLS frontend, the CONNECT proxy).
#pragma once

#include <cstddef>

namespace metrics_test {

// A connection to 127.0.0.1:port, or -1.
int ConnectLoopback(int port);
// A socket listening on 127.0.0.1 at a port the system chose, or -1; `port` receives it.
int ListenLoopback(int& port);
// Writes all of `data`; false when the peer went away.
bool WriteAll(int fd, const char* data, size_t size);

}  // namespace metrics_test
