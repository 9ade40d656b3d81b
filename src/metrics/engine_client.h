// The Docker Engine API client: HTTP/1.1 over a Unix socket or TCP (optionally TLS), set up
// from the environment, with a one-time API version negotiation. Safe to use from several
// threads at once: each request takes an idle connection handle or makes a new one, so
// overlapping passes never share a handle, and a connection is reused by later requests.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "metrics/engine_address.h"
#include "metrics/engine_errors.h"
#include "metrics/environment.h"
#include "metrics/tls_material.h"
#include "pkg/utils/result.h"

namespace metrics {

// The longest time an engine request may take from connecting to the end of its reply; one
// that takes longer fails like a connection time-out.
inline constexpr std::chrono::milliseconds kRequestTimeout{30000};
// The longest time to wait for a connection to the engine.
inline constexpr std::chrono::milliseconds kConnectTimeout{10000};
// The largest successful reply body accepted.
inline constexpr size_t kMaxReplyBodyBytes = size_t{256} << 20;
// The host name sent on Unix-socket connections.
inline constexpr std::string_view kUnixSocketHost = "docker";

struct ClientOptions {
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
};

// An engine reply as received.
struct EngineReply {
  int status = 0;
  std::string content_type;  // "Content-Type", first one
  std::string api_version;   // "API-Version", first one
  std::string body;
  bool body_limit_reached = false;  // an error body reached kErrorBodyLimitBytes
};

class EngineClient {
 public:
  // Configured from DOCKER_CERT_PATH, DOCKER_HOST, DOCKER_API_VERSION and, for TCP, the proxy
  // variables; with DOCKER_API_VERSION unset, the version is negotiated at the first
  // versioned request.
  static utils::Result<std::unique_ptr<EngineClient>> FromEnvironment(const Environment& env,
                                                                      ClientOptions options = {});
  ~EngineClient();
  EngineClient(const EngineClient&) = delete;
  EngineClient& operator=(const EngineClient&) = delete;

  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // GET of the versioned API path `path` (with `query`, if any): the body of a 200-399 reply,
  // or the error made from the reply or from the transport failure. With a `deadline`, the
  // request (and a version ping it sets off) ends by then: one cut short closes its connection
  // and fails like a time-out; without one, the request time-out of the options bounds it.
  utils::Result<std::string> Get(std::string_view path, std::string_view query = {},
                                 Deadline deadline = {});

  // Keeps at most `n` idle connections; the ones beyond are closed now and when released.
  void SetMaxIdleConnections(size_t n);

  // The API version in use, after the negotiation (which runs now if it is still pending).
  const std::string& ApiVersion();
  // The engine address as configured.
  const std::string& Address() const { return address_.configured; }
  // True when requests use TLS.
  bool UsesTls() const { return tls_ != nullptr; }

  class Handle;

 private:
  EngineClient(EngineAddress address, std::shared_ptr<const TlsMaterial> tls,
               const Environment& env, ClientOptions options, bool host_given);

  using Outcome = std::variant<EngineReply, TransportFailure>;
  // One request without a version prefix; `head` sends HEAD instead of GET.
  Outcome Perform(bool head, const std::string& url, Deadline deadline);
  // The failure for a transfer that ended with libcurl code `curl_code`.
  TransportFailure DescribeFailure(int curl_code, long os_errno, const std::string& error_text,
                                   bool body_too_large) const;
  // The engine's announced API version from a ping, or "" when it gave none.
  std::string PingApiVersion(Deadline deadline);
  // The API version, negotiated now (within `deadline`) if that is still pending.
  const std::string& VersionWithin(Deadline deadline);
  // The URL of `path` under the base path.
  std::string Url(std::string_view path, std::string_view query = {}) const;

  std::unique_ptr<Handle> AcquireHandle();
  void ReleaseHandle(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> NewHandle() const;

  const EngineAddress address_;
  const std::shared_ptr<const TlsMaterial> tls_;  // null without DOCKER_CERT_PATH
  const std::string scheme_;                      // "http" or "https"
  const std::string url_host_;
  // False when TLS was asked for but DOCKER_HOST left the default socket, which then has no
  // transport: every request fails without connecting.
  const bool transport_ready_;
  const ClientOptions options_;
  std::string proxy_;     // TCP only; read-only after construction
  std::string no_proxy_;  // TCP only; read-only after construction

  const bool negotiate_;
  std::once_flag negotiation_;
  // Written once, inside the negotiation; read by every request after passing negotiation_.
  std::string version_;

  std::mutex handles_mu_;  // guards idle_handles_ and max_idle_; any collecting thread
  std::vector<std::unique_ptr<Handle>> idle_handles_;
  size_t max_idle_ = std::numeric_limits<size_t>::max();
};

// Percent-escapes `segment` for use inside a URL path ("/" is kept).
std::string EscapePath(std::string_view segment);

}  // namespace metrics
