#include "metrics/engine/client.h"

#include <boost/beast/version.hpp>
#include <new>

#include "metrics/engine/api_version.h"
#include "metrics/engine/proxy.h"
#include "pkg/utils/ascii.h"
#include "pkg/utils/format.h"

namespace metrics::engine {

namespace {

// Every request says only who asks: the default of the HTTP library that sends it.
constexpr std::string_view kUserAgent = BOOST_BEAST_VERSION_STRING;

// The host part of "host:port" or "[v6]:port", brackets kept.
std::string_view HostOf(std::string_view host_port) {
  if (host_port.starts_with('[')) return host_port.substr(0, host_port.find(']') + 1);
  return host_port.substr(0, host_port.rfind(':'));
}

// The port of "host:port" or "[v6]:port", or `fallback` when it names none.
std::string PortOf(std::string_view host_port, std::string_view fallback) {
  std::string_view after_host = host_port.substr(HostOf(host_port).size());
  if (after_host.starts_with(':') && after_host.size() > 1)
    return std::string(after_host.substr(1));
  return std::string(fallback);
}

std::string WithoutBrackets(std::string_view host) {
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  return std::string(host);
}

}  // namespace

std::string EscapePath(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    auto byte = static_cast<unsigned char>(c);
    bool keep = utils::IsAlnumAscii(c) ||
                std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
    if (keep) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

utils::Result<std::unique_ptr<EngineClient>> EngineClient::FromEnvironment(const Environment& env,
                                                                           ClientOptions options) {
  std::shared_ptr<const TlsMaterial> tls;
  if (std::string cert_path = env("DOCKER_CERT_PATH"); !cert_path.empty()) {
    auto loaded = TlsMaterial::Load(cert_path, env);
    if (!loaded) return loaded.error();
    tls = std::move(*loaded);
  }
  std::string host = env("DOCKER_HOST");
  bool host_given = !host.empty();
  auto address = ParseEngineAddress(host_given ? host : std::string(kDefaultEngineHost));
  if (!address) return address.error();
  return std::unique_ptr<EngineClient>(
      new EngineClient(std::move(*address), std::move(tls), env, std::move(options), host_given));
}

EngineClient::EngineClient(EngineAddress address, std::shared_ptr<const TlsMaterial> tls,
                           const Environment& env, ClientOptions options, bool host_given)
    : address_(std::move(address)),
      tls_(std::move(tls)),
      scheme_(tls_ ? "https" : "http"),
      url_host_(address_.kind == EngineAddress::Kind::kUnix ? std::string(kUnixSocketHost)
                                                            : address_.host_port),
      transport_ready_(!tls_ || host_given),
      options_(std::move(options)),
      negotiate_(env("DOCKER_API_VERSION").empty()),
      version_(negotiate_ ? std::string(kDefaultApiVersion) : env("DOCKER_API_VERSION")),
      pool_(options_.idle_timeout) {
  DialPlan plan;
  plan.kind = address_.kind;
  plan.socket_path = address_.socket_path;
  plan.tls = tls_;
  plan.verify_server = options_.verify_server;
  plan.host = url_host_;
  if (address_.kind == EngineAddress::Kind::kTcp) {
    plan.host = WithoutBrackets(HostOf(address_.host_port));
    plan.port = PortOf(address_.host_port, tls_ ? "443" : "80");
    ProxySettings proxy = ProxyFor(env, scheme_, HostOf(address_.host_port));
    if (!proxy.proxy.empty()) {
      auto endpoint = ParseProxyUrl(proxy.proxy);
      if (endpoint) {
        plan.proxy = std::move(*endpoint);
      } else {
        plan.proxy_error = endpoint.error().message();
      }
      absolute_form_ = !tls_;
    }
  }
  dialer_ = std::make_unique<EngineDialer>(std::move(plan), options_.connect_timeout,
                                           options_.faults.get());
}

EngineClient::~EngineClient() = default;

void EngineClient::WriteRequest(std::string& out, Method method, const Target& target) const {
  out.clear();
  AppendRequest(out, method, target);
}

void EngineClient::AppendRequest(std::string& out, Method method, const Target& target) const {
  out.append(method == Method::kHead ? "HEAD " : "GET ");
  // Through a plain HTTP proxy the request names the engine in absolute form.
  if (absolute_form_) out.append(scheme_).append("://").append(url_host_);
  AppendTarget(out, target);
  out.append(" HTTP/1.1\r\nHost: ").append(url_host_);
  out.append("\r\nUser-Agent: ").append(kUserAgent);
  out.append("\r\nAccept: */*\r\n\r\n");
}

void EngineClient::AppendTarget(std::string& out, const Target& target) const {
  out.append(address_.base_path);
  if (!target.version.empty()) out.append("/v").append(target.version);
  out.append(target.path);
  if (!target.query.empty()) out.append("?").append(target.query);
}

std::string EngineClient::Url(const Target& target) const {
  std::string url = scheme_ + "://" + url_host_;
  AppendTarget(url, target);
  return url;
}

TransportFailure EngineClient::Failed(Method method, const Target& target,
                                      TransportFailure failure) const {
  // The method as the transport's messages spell it, as in `Get "URL": cause`.
  failure.cause = utils::Sprintf("%s %q: %s", method == Method::kHead ? "Head" : "Get", Url(target),
                                 failure.cause);
  return failure;
}

SteadyClock::time_point EngineClient::RequestEnd(Deadline deadline) const {
  SteadyClock::time_point end = SteadyClock::now() + options_.request_timeout;
  return deadline && *deadline < end ? *deadline : end;
}

DialResult EngineClient::Connection(SteadyClock::time_point end, bool& reused) {
  // As Go's transport does, a kept connection on which anything came while it idled (bytes
  // nobody asked for, or the engine's close) is closed, never used: a stray reply would be
  // taken as the next request's answer.
  while (std::unique_ptr<EngineConnection> kept = pool_.Take()) {
    if (kept->QuietSinceLastReply()) {
      reused = true;
      return kept;
    }
  }
  reused = false;
  return dialer_->Dial(end);
}

std::optional<ExchangeFailure> EngineClient::Attempt(EngineConnection& connection, Method method,
                                                     const Target& target,
                                                     SteadyClock::time_point end,
                                                     EngineReply& reply) const {
  WriteRequest(connection.RequestText(), method, target);
  return connection.Exchange(method == Method::kHead, end, reply, target.body_limit, target.sink);
}

EngineClient::Outcome EngineClient::Perform(Method method, const Target& target,
                                            SteadyClock::time_point end) {
  if (!transport_ready_) {
    return Failed(
        method, target,
        {TransportFailure::Kind::kOther, "no transport is set up for " + address_.configured});
  }
  if (SteadyClock::now() >= end) {
    return Failed(method, target, {TransportFailure::Kind::kTimeout, std::string(kTimeoutCause)});
  }
  bool reused = false;
  DialResult connected = Connection(end, reused);
  for (int attempt = 0;; ++attempt) {
    if (auto* failure = std::get_if<TransportFailure>(&connected)) {
      return Failed(method, target, std::move(*failure));
    }
    std::unique_ptr<EngineConnection> connection =
        std::move(std::get<std::unique_ptr<EngineConnection>>(connected));
    EngineReply reply;
    std::optional<ExchangeFailure> failed = Attempt(*connection, method, target, end, reply);
    if (!failed) {
      if (connection->Reusable()) pool_.Put(std::move(connection));
      return reply;
    }
    // A kept connection that the engine closed while it was idle gets the request once more,
    // on a new connection, when nothing of an answer came back.
    if (failed->refused) return std::move(failed->refused);
    if (!reused || !failed->nothing_received || attempt > 0) {
      return Failed(method, target, std::move(failed->failure));
    }
    connection.reset();
    reused = false;
    connected = dialer_->Dial(end);
  }
}

EngineClient::Ping EngineClient::PingEngine(SteadyClock::time_point end) {
  const Target ping{"", "/_ping", "", kErrorBodyLimitBytes};
  const auto cut_short = [&](const TransportFailure& failure) {
    return failure.kind == TransportFailure::Kind::kTimeout && SteadyClock::now() >= end;
  };
  Outcome head = Perform(Method::kHead, ping, end);
  if (auto* failure = std::get_if<TransportFailure>(&head)) {
    // No answer at all, a time-out included: the GET would fare no better.
    if (ClassifyTransportFailure(*failure, UsesTls()) == TransportErrorCase::kCannotConnect) {
      return {"", cut_short(*failure)};
    }
  } else if (auto& reply = std::get<EngineReply>(head);
             reply.status == 200 || reply.status == 500) {
    NoteEngine(reply);
    return {reply.api_version, false};
  }
  Outcome get = Perform(Method::kGet, ping, end);
  if (auto* reply = std::get_if<EngineReply>(&get)) {
    NoteEngine(*reply);
    return {reply->api_version, false};
  }
  return {"", cut_short(std::get<TransportFailure>(get))};
}

void EngineClient::NoteEngine(const EngineReply& reply) {
  if (reply.api_version.empty() || Kind() != EngineKind::kUnknown) return;
  EngineKind unknown = EngineKind::kUnknown;
  kind_.compare_exchange_strong(unknown, reply.libpod ? EngineKind::kPodman : EngineKind::kDocker,
                                std::memory_order_acq_rel);
}

const std::string* EngineClient::ApiVersionBy(SteadyClock::time_point end, bool end_is_deadline) {
  if (!negotiate_ || negotiated_.load(std::memory_order_acquire)) return &version_;
  std::lock_guard lock(negotiation_mu_);
  if (!negotiated_.load(std::memory_order_relaxed)) {
    Ping ping = PingEngine(end);
    // The engine may have been answering, only later than the scrape could wait.
    if (ping.cut_short && end_is_deadline) return nullptr;
    version_ = NegotiatedApiVersion(version_, ping.api_version);
    negotiated_.store(true, std::memory_order_release);
  }
  return &version_;
}

const std::string& EngineClient::ApiVersion() { return *ApiVersionBy(RequestEnd({}), false); }

std::string_view EngineClient::SettledApiVersion() const {
  if (negotiate_ && !negotiated_.load(std::memory_order_acquire)) return {};
  return version_;
}

utils::Error EngineClient::ThrownError(const std::exception& e) const {
  // The reply and the connection it came on are gone with the unwinding.
  const bool no_memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
  return TransportError(
      {TransportFailure::Kind::kOther, no_memory ? std::string(kOutOfMemoryCause) : e.what()},
      UsesTls(), address_.configured);
}

utils::Result<std::string> EngineClient::Get(std::string_view path, std::string_view query,
                                             Deadline deadline, size_t body_limit) {
  try {
    return GetOrThrow(path, query, deadline, body_limit);
  } catch (const std::exception& e) {
    return ThrownError(e);
  }
}

utils::Error EngineClient::GetInto(std::string_view path, std::string_view query, Deadline deadline,
                                   size_t body_limit, const BodySink& sink) {
  try {
    const SteadyClock::time_point end = RequestEnd(deadline);
    utils::Result<const std::string*> version = VersionFor(end, deadline);
    if (!version) return version.error();
    const Target target{PathApiVersion(**version), path, query, body_limit, &sink};
    Outcome outcome = Perform(Method::kGet, target, end);
    if (auto* refused = std::get_if<utils::Error>(&outcome)) return std::move(*refused);
    return ResultOf(outcome, **version, target).error();
  } catch (const std::exception& e) {
    return ThrownError(e);
  }
}

std::vector<utils::Result<std::string>> EngineClient::GetPipelined(
    std::span<const ApiRequest> requests, Deadline deadline, size_t body_limit) {
  try {
    return GetPipelinedOrThrow(requests, deadline, body_limit);
  } catch (const std::exception& e) {
    return std::vector<utils::Result<std::string>>(requests.size(), ThrownError(e));
  }
}

utils::Result<const std::string*> EngineClient::VersionFor(SteadyClock::time_point end,
                                                           Deadline deadline) {
  const std::string* version = ApiVersionBy(end, deadline && end == *deadline);
  if (version != nullptr) return version;
  TransportFailure cut{TransportFailure::Kind::kTimeout, std::string(kTimeoutCause)};
  return TransportError(Failed(Method::kHead, {"", "/_ping", ""}, std::move(cut)), UsesTls(),
                        address_.configured);
}

utils::Result<std::string> EngineClient::ResultOf(Outcome& outcome, const std::string& version,
                                                  const Target& target) {
  if (auto* refused = std::get_if<utils::Error>(&outcome)) return std::move(*refused);
  if (auto* failure = std::get_if<TransportFailure>(&outcome)) {
    return TransportError(*failure, UsesTls(), address_.configured);
  }
  EngineReply& reply = std::get<EngineReply>(outcome);
  NoteEngine(reply);
  if (IsSuccessStatus(reply.status)) return std::move(reply.body);
  FailedReply failed{reply.status, std::move(reply.content_type), std::move(reply.body),
                     reply.body_limit_reached};
  return ReplyStatusError(failed, version, Url(target));
}

utils::Result<std::string> EngineClient::GetOrThrow(std::string_view path, std::string_view query,
                                                    Deadline deadline, size_t body_limit) {
  const SteadyClock::time_point end = RequestEnd(deadline);
  utils::Result<const std::string*> version = VersionFor(end, deadline);
  if (!version) return version.error();
  const Target target{PathApiVersion(**version), path, query, body_limit};
  Outcome outcome = Perform(Method::kGet, target, end);
  return ResultOf(outcome, **version, target);
}

bool EngineClient::Pipeline(EngineConnection& connection, bool reused,
                            std::span<const Target> targets, SteadyClock::time_point end,
                            std::vector<Outcome>& outcomes) {
  const size_t first = outcomes.size();
  std::string& text = connection.RequestText();
  text.clear();
  for (size_t i = first; i < targets.size(); ++i) AppendRequest(text, Method::kGet, targets[i]);
  std::optional<ExchangeFailure> failed = connection.Send(end);
  while (!failed && outcomes.size() < targets.size()) {
    EngineReply reply;
    failed = connection.Receive(false, end, reply, targets[outcomes.size()].body_limit);
    if (failed) break;
    outcomes.emplace_back(std::move(reply));
    // The engine answers no more on a connection it closes.
    if (!connection.KeptAlive()) return true;
  }
  if (!failed) return true;
  const bool answered = outcomes.size() > first;
  // A request whose answer broke off fails; so do all that are left when the time is up, or
  // when a new connection answered none of them. The others go on another connection.
  const bool give_up = failed->failure.kind == TransportFailure::Kind::kTimeout ||
                       (!answered && !reused && failed->nothing_received);
  if (!failed->nothing_received && !give_up) {
    outcomes.emplace_back(
        Failed(Method::kGet, targets[outcomes.size()], std::move(failed->failure)));
  }
  while (give_up && outcomes.size() < targets.size()) {
    outcomes.emplace_back(Failed(Method::kGet, targets[outcomes.size()], failed->failure));
  }
  return answered;
}

std::vector<utils::Result<std::string>> EngineClient::GetPipelinedOrThrow(
    std::span<const ApiRequest> requests, Deadline deadline, size_t body_limit) {
  const SteadyClock::time_point end = RequestEnd(deadline);
  utils::Result<const std::string*> version = VersionFor(end, deadline);
  if (!version) return std::vector<utils::Result<std::string>>(requests.size(), version.error());
  std::vector<Target> targets;
  targets.reserve(requests.size());
  for (const ApiRequest& request : requests) {
    targets.push_back({PathApiVersion(**version), request.path, request.query, body_limit});
  }
  std::vector<Outcome> outcomes;
  outcomes.reserve(targets.size());
  while (outcomes.size() < targets.size()) {
    const Target& next = targets[outcomes.size()];
    if (!transport_ready_ || SteadyClock::now() >= end) {
      outcomes.push_back(Perform(Method::kGet, next, end));
      continue;
    }
    bool reused = false;
    DialResult connected = Connection(end, reused);
    if (auto* failure = std::get_if<TransportFailure>(&connected)) {
      outcomes.emplace_back(Failed(Method::kGet, next, *failure));
      continue;
    }
    auto& connection = std::get<std::unique_ptr<EngineConnection>>(connected);
    Pipeline(*connection, reused, targets, end, outcomes);
    if (outcomes.size() == targets.size() && connection->Reusable()) {
      pool_.Put(std::move(connection));
    }
  }
  std::vector<utils::Result<std::string>> results;
  results.reserve(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    results.push_back(ResultOf(outcomes[i], **version, targets[i]));
  }
  return results;
}

}  // namespace metrics::engine

namespace metrics::engine {

// The text of a stream's end when the engine ended the body itself.
constexpr std::string_view kStreamEnded = "the engine ended the stream";

utils::Error EngineClient::Stream(std::string_view path, std::string_view query,
                                  std::chrono::milliseconds idle, StreamCancel& cancel,
                                  const std::function<void()>& opened, const BodySink& sink) {
  try {
    return StreamOrThrow(path, query, idle, cancel, opened, sink);
  } catch (const std::exception& e) {
    return ThrownError(e);
  }
}

utils::Error EngineClient::StreamOrThrow(std::string_view path, std::string_view query,
                                         std::chrono::milliseconds idle, StreamCancel& cancel,
                                         const std::function<void()>& opened,
                                         const BodySink& sink) {
  const SteadyClock::time_point end = RequestEnd({});
  const std::string& version = *ApiVersionBy(end, false);
  const Target target{PathApiVersion(version), path, query, kMaxReplyBodyBytes};
  const auto failed = [&](TransportFailure failure) {
    return TransportError(Failed(Method::kGet, target, std::move(failure)), UsesTls(),
                          address_.configured);
  };
  if (!transport_ready_) {
    return failed(
        {TransportFailure::Kind::kOther, "no transport is set up for " + address_.configured});
  }
  DialResult connected = dialer_->Dial(end);
  if (auto* failure = std::get_if<TransportFailure>(&connected)) return failed(std::move(*failure));
  std::unique_ptr<EngineConnection> connection =
      std::move(std::get<std::unique_ptr<EngineConnection>>(connected));
  WriteRequest(connection->RequestText(), Method::kGet, target);
  if (!cancel.Attach(connection->Socket().fd())) return utils::Error("stream cancelled");
  EngineReply reply;
  std::optional<ExchangeFailure> failure;
  try {
    failure = connection->StreamBody(end, idle, reply, opened, sink);
  } catch (...) {
    // The socket closes with the unwinding, and its number is soon another file's.
    cancel.Detach();
    throw;
  }
  cancel.Detach();
  if (cancel.Cancelled()) return utils::Error("stream cancelled");
  if (failure) return failed(std::move(failure->failure));
  NoteEngine(reply);
  if (!IsSuccessStatus(reply.status)) {
    FailedReply refused{reply.status, std::move(reply.content_type), std::move(reply.body),
                        reply.body_limit_reached};
    return ReplyStatusError(refused, version, Url(target));
  }
  return utils::Error(std::string(kStreamEnded));
}

}  // namespace metrics::engine
