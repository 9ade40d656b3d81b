// Opens new connections to the engine: over its Unix socket, or over TCP directly or through
// an HTTP proxy (a CONNECT tunnel when TLS follows), then TLS when the client has it. All of
// it, name look-up aside, ends by the connect time-out or the request's end, the earlier.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "metrics/engine/address.h"
#include "metrics/engine/connection.h"
#include "metrics/engine/proxy.h"
#include "metrics/engine/tls_material.h"

namespace metrics::engine {

// Where and how to connect.
struct DialPlan {
  EngineAddress::Kind kind = EngineAddress::Kind::kUnix;
  std::string socket_path;  // kUnix
  std::string host;         // the engine's host, without brackets; TLS verifies it (also on kUnix)
  std::string port;         // kTcp
  std::optional<ProxyEndpoint> proxy;      // kTcp: an HTTP proxy on the way
  std::string proxy_error;                 // a proxy was configured but cannot be used
  std::shared_ptr<const TlsMaterial> tls;  // null: plain HTTP
  bool verify_server = true;               // TLS: the engine's certificate is checked
};

using DialResult = std::variant<std::unique_ptr<EngineConnection>, TransportFailure>;

class EngineDialer {
 public:
  EngineDialer(DialPlan plan, std::chrono::milliseconds connect_timeout, IoFaults* faults);
  ~EngineDialer();

  // A new connection, ready for requests, or why there is none.
  DialResult Dial(SteadyClock::time_point end) const;

 private:
  DialResult DialUnix(SteadyClock::time_point deadline) const;
  DialResult DialTcp(const std::string& host, const std::string& port,
                     SteadyClock::time_point deadline) const;
  // Opens a tunnel to the engine through the proxy `connection` reaches.
  std::optional<TransportFailure> Tunnel(EngineConnection& connection,
                                         SteadyClock::time_point deadline) const;

  const DialPlan plan_;
  const std::chrono::milliseconds connect_timeout_;
  IoFaults* const faults_;
  std::unique_ptr<boost::asio::ssl::context> tls_context_;  // with plan_.tls only
  std::string tls_error_;  // the TLS context could not take the certificate material
};

}  // namespace metrics::engine
