// The Docker Engine API client: HTTP/1.1 over a Unix socket or TCP (optionally TLS, optionally
// through an HTTP proxy), set up from the environment, with a one-time API version
// negotiation. Safe to use from several threads at once: each request takes an idle
// connection or opens a new one, so overlapping requests never share a connection, and a
// connection is kept for later requests while the pool has room.
//
// A request runs on the calling thread: one write, then reads that wait in poll() for the
// time left, so a request costs no thread hand-over and no timer.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "metrics/engine/address.h"
#include "metrics/engine/connection_pool.h"
#include "metrics/engine/dialer.h"
#include "metrics/engine/engine_kind.h"
#include "metrics/engine/environment.h"
#include "metrics/engine/errors.h"
#include "metrics/engine/io_faults.h"
#include "metrics/engine/reply_parser.h"
#include "metrics/engine/requests.h"
#include "metrics/engine/stream_cancel.h"
#include "metrics/engine/tls_material.h"
#include "pkg/utils/result.h"

namespace metrics::engine {

// The longest time an engine request may take from connecting to the end of its reply; one
// that takes longer fails like a connection time-out.
inline constexpr std::chrono::milliseconds kRequestTimeout{30000};
// The longest time to wait for a connection to the engine.
inline constexpr std::chrono::milliseconds kConnectTimeout{10000};
// How long an engine connection may stay idle before it is closed: long enough to carry it
// from one scrape to the next at the usual 15 s interval, short enough that a burst of
// scrapes leaves nothing open for long.
inline constexpr std::chrono::milliseconds kIdleConnectionTimeout{30000};
// The host name sent on Unix-socket connections.
inline constexpr std::string_view kUnixSocketHost = "docker";

struct ClientOptions {
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds idle_timeout = kIdleConnectionTimeout;
  // Over TLS, whether the engine's certificate must be signed by the trusted roots and name
  // the engine's host; false takes any certificate (an engine list's `tls_verify: false`).
  bool verify_server = true;
  // Tests only: makes chosen socket operations fail.
  std::shared_ptr<IoFaults> faults = nullptr;
};

class EngineClient {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // Configured from DOCKER_CERT_PATH, DOCKER_HOST, DOCKER_API_VERSION and, for TCP, the proxy
  // variables; with DOCKER_API_VERSION unset, the version is negotiated at the first
  // versioned request.
  static utils::Result<std::unique_ptr<EngineClient>> FromEnvironment(const Environment& env,
                                                                      ClientOptions options = {});
  ~EngineClient();
  EngineClient(const EngineClient&) = delete;
  EngineClient& operator=(const EngineClient&) = delete;

  // GET of the versioned API path `path` (with `query`, if any): the body of a 200-399 reply,
  // or the error made from the reply or from the transport failure. The request ends by the
  // request time-out or `deadline`, the earlier; one cut short fails like a time-out and its
  // connection is closed. When this request runs the version negotiation, the ping counts
  // toward the same bound; a ping cut short by `deadline` leaves the negotiation pending (the
  // next request pings again) and fails this request like a time-out. A successful reply's body
  // must have fewer than `body_limit` bytes; a longer one fails the request. Memory that cannot
  // be had fails the request too.
  utils::Result<std::string> Get(std::string_view path, std::string_view query = {},
                                 Deadline deadline = {}, size_t body_limit = kMaxReplyBodyBytes);
  // Get, but a successful reply's body goes to `sink` piece by piece as it arrives instead of
  // being held and returned; an error of the sink fails the request as it is.
  utils::Error GetInto(std::string_view path, std::string_view query, Deadline deadline,
                       size_t body_limit, const BodySink& sink);
  // The GETs of `requests`, written at once on one connection and their replies read in
  // order: each one's body or error, as Get gives them, all by the request time-out or
  // `deadline`. When the connection closes or fails before all are answered, the unanswered
  // ones go again on another connection, as long as each connection answers some; a request
  // whose answer broke off fails as Get's would.
  std::vector<utils::Result<std::string>> GetPipelined(std::span<const ApiRequest> requests,
                                                       Deadline deadline, size_t body_limit);

  // GET of the versioned API path `path` (with `query`) whose body the engine streams: the body
  // goes to `sink` as it arrives, on a connection of its own that is closed afterwards (the
  // pool never sees it). The reply's head must come within the request time-out; then the
  // stream goes on while some byte comes within every `idle`. Ends, with the error that says
  // why, when the engine ends the body, a read fails, `idle` passes without a byte, a failure
  // status comes, or `cancel` is asked; `opened` is called once a successful head has come.
  utils::Error Stream(std::string_view path, std::string_view query, std::chrono::milliseconds idle,
                      StreamCancel& cancel, const std::function<void()>& opened,
                      const BodySink& sink);

  // Keeps at most `n` idle connections (1 by default); extra ones are closed.
  void SetMaxIdleConnections(size_t n) { pool_.SetMaxIdle(n); }
  size_t IdleConnections() const { return pool_.IdleCount(); }

  // The API version in use, after the negotiation (which runs now if it is still pending).
  const std::string& ApiVersion();
  // The API version in use, or "" while the negotiation is pending; never pings.
  std::string_view SettledApiVersion() const;
  // The engine that answered, learnt once per process from the first reply that carries an
  // "Api-Version" (the ping's, when there is one); kUnknown until then.
  EngineKind Kind() const { return kind_.load(std::memory_order_acquire); }
  // The engine address as configured.
  const std::string& Address() const { return address_.configured; }
  // True when requests use TLS.
  bool UsesTls() const { return tls_ != nullptr; }

 private:
  EngineClient(EngineAddress address, std::shared_ptr<const TlsMaterial> tls,
               const Environment& env, ClientOptions options, bool host_given);

  enum class Method { kGet, kHead };
  // A request target in pieces: the version ("" for none), the API path, the query; and the
  // bound on its reply's body.
  struct Target {
    std::string_view version;
    std::string_view path;
    std::string_view query;
    size_t body_limit = kMaxReplyBodyBytes;
    const BodySink* sink = nullptr;  // takes a successful reply's body
  };
  // The reply, the failure that left none, or the error of the body sink that refused it.
  using Outcome = std::variant<EngineReply, TransportFailure, utils::Error>;

  // One request, retried once on a new connection when a kept one turns out to be closed.
  Outcome Perform(Method method, const Target& target, SteadyClock::time_point end);
  // One attempt on `connection`.
  std::optional<ExchangeFailure> Attempt(EngineConnection& connection, Method method,
                                         const Target& target, SteadyClock::time_point end,
                                         EngineReply& reply) const;
  // A kept connection, or a new one.
  std::variant<std::unique_ptr<EngineConnection>, TransportFailure> Connection(
      SteadyClock::time_point end, bool& reused);
  void WriteRequest(std::string& out, Method method, const Target& target) const;
  void AppendRequest(std::string& out, Method method, const Target& target) const;
  // Sends `targets` from `next` on over `connection` and reads their replies into `outcomes`,
  // until one is missing; gives whether the connection answered any.
  bool Pipeline(EngineConnection& connection, bool reused, std::span<const Target> targets,
                SteadyClock::time_point end, std::vector<Outcome>& outcomes);
  // What Get gives for `outcome`, the answer to `target` made with API version `version`.
  utils::Result<std::string> ResultOf(Outcome& outcome, const std::string& version,
                                      const Target& target);
  // The error of a request that threw.
  utils::Error ThrownError(const std::exception& e) const;
  // The version for a request that may end by `deadline`, or the error of a negotiation cut
  // short.
  utils::Result<const std::string*> VersionFor(SteadyClock::time_point end, Deadline deadline);
  std::vector<utils::Result<std::string>> GetPipelinedOrThrow(std::span<const ApiRequest> requests,
                                                              Deadline deadline, size_t body_limit);
  // Appends the path of `target` under the address's base path, with its query.
  void AppendTarget(std::string& out, const Target& target) const;
  // The URL of `target`, for messages.
  std::string Url(const Target& target) const;
  // The failure `failure` of a request for `target`, naming the request.
  TransportFailure Failed(Method method, const Target& target, TransportFailure failure) const;
  // Get, but for the exceptions of a failed allocation or a thread that cannot start.
  utils::Result<std::string> GetOrThrow(std::string_view path, std::string_view query,
                                        Deadline deadline, size_t body_limit);
  utils::Error StreamOrThrow(std::string_view path, std::string_view query,
                             std::chrono::milliseconds idle, StreamCancel& cancel,
                             const std::function<void()>& opened, const BodySink& sink);
  // When a request that may end by `deadline` must end.
  SteadyClock::time_point RequestEnd(Deadline deadline) const;
  // The version for a request that must end by `end`, negotiating first if that is pending;
  // null when the negotiation's ping was cut short at `end` by the caller's deadline
  // (`end_is_deadline`) and so stays pending.
  const std::string* ApiVersionBy(SteadyClock::time_point end, bool end_is_deadline);
  struct Ping {
    std::string api_version;  // announced by the engine; "" when it gave none
    bool cut_short = false;   // no answer by `end`
  };
  Ping PingEngine(SteadyClock::time_point end);
  // Learns the engine's kind from `reply`, once.
  void NoteEngine(const EngineReply& reply);

  const EngineAddress address_;
  const std::shared_ptr<const TlsMaterial> tls_;  // null without DOCKER_CERT_PATH
  const std::string scheme_;                      // "http" or "https"
  const std::string url_host_;
  // False when TLS was asked for but DOCKER_HOST left the default socket, which then has no
  // transport: every request fails without connecting.
  const bool transport_ready_;
  const ClientOptions options_;
  bool absolute_form_ = false;  // plain HTTP through a proxy; read-only after construction
  std::unique_ptr<EngineDialer> dialer_;  // set in the constructor, read-only afterwards

  const bool negotiate_;
  std::mutex negotiation_mu_;  // held by the one request that runs the negotiation
  std::atomic<bool> negotiated_{false};
  // Written once, under negotiation_mu_ before negotiated_ is set; read by every request after
  // seeing negotiated_ (or without negotiation).
  std::string version_;
  std::atomic<EngineKind> kind_{EngineKind::kUnknown};  // set once, by any request's thread

  ConnectionPool pool_;  // thread-safe
};

// Percent-escapes `segment` for use inside a URL path ("/" is kept).
std::string EscapePath(std::string_view segment);

}  // namespace metrics::engine
