// Where the engine listens, parsed from a DOCKER_HOST value.
#pragma once

#include <string>
#include <string_view>

#include "pkg/utils/result.h"

namespace metrics::engine {

inline constexpr std::string_view kDefaultEngineHost = "unix:///var/run/docker.sock";
// The longest Unix socket path accepted.
inline constexpr size_t kMaxUnixSocketPathBytes = 108;

struct EngineAddress {
  enum class Kind { kUnix, kTcp };
  Kind kind = Kind::kUnix;
  std::string configured;   // the value as given, for messages
  std::string socket_path;  // kUnix: the socket file
  std::string host_port;    // kTcp: "host:port" as given
  std::string base_path;    // kTcp: put ahead of every request path; no trailing "/"
};

// Parses "unix://PATH", "tcp://HOST:PORT[/PATH]", "npipe://…" (refused) and "SCHEME://ADDR"
// (a TCP address used as is).
utils::Result<EngineAddress> ParseEngineAddress(std::string_view value);

}  // namespace metrics::engine
