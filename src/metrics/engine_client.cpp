#include "metrics/engine_client.h"

#include <curl/curl.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "metrics/api_version.h"
#include "metrics/proxy.h"
#include "pkg/utils/format.h"

namespace metrics {

// One libcurl easy handle with its error text buffer. The handle keeps its connections open
// between requests.
class EngineClient::Handle {
 public:
  Handle() : curl_(curl_easy_init()) {
    if (curl_) curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
  }
  ~Handle() {
    if (curl_) curl_easy_cleanup(curl_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  CURL* curl() const { return curl_; }
  // The last transfer's error text, or libcurl's text for `code` when it left none.
  std::string ErrorText(CURLcode code) const {
    return error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code));
  }
  void ClearError() { error_[0] = '\0'; }

 private:
  CURL* const curl_;
  char error_[CURL_ERROR_SIZE] = {};
};

namespace {

// The state of one transfer, filled by libcurl's header and body callbacks.
struct Transfer {
  CURL* curl = nullptr;
  EngineReply reply;
  bool body_too_large = false;
};

// Room kept after a body so that a JSON reader can pad it in place.
constexpr size_t kBodySlackBytes = 64;

// Sizes the body for a reply that announced its length, so that it grows in one step.
void ReserveAnnouncedBody(Transfer& transfer, size_t limit) {
  curl_off_t announced = -1;
  curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (announced > 0 && static_cast<uint64_t>(announced) < limit) {
    transfer.reply.body.reserve(static_cast<size_t>(announced) + kBodySlackBytes);
  }
}

bool IsSuccessStatus(int status) { return status >= 200 && status <= 399; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The status of a status line "HTTP/1.1 200 OK", or 0.
int StatusOfStatusLine(std::string_view line) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view code = line.substr(space + 1, 3);
  int status = 0;
  std::from_chars(code.data(), code.data() + code.size(), status);
  return status;
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new reply starts (after an interim or a proxy's reply): forget the previous one.
    transfer->reply = EngineReply{};
    transfer->reply.status = StatusOfStatusLine(line);
    return line.size();
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  std::string_view name = line.substr(0, colon);
  std::string value(TrimSpace(line.substr(colon + 1)));
  EngineReply& reply = transfer->reply;
  if (EqualsIgnoringCase(name, "Content-Type") && reply.content_type.empty()) {
    reply.content_type = std::move(value);
  } else if (EqualsIgnoringCase(name, "API-Version") && reply.api_version.empty()) {
    reply.api_version = std::move(value);
  }
  return line.size();
}

// Keeps the body up to its limit; reaching the limit ends the transfer.
size_t OnBodyData(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  EngineReply& reply = transfer->reply;
  std::string_view chunk(data, size * count);
  bool error_reply = !IsSuccessStatus(reply.status);
  size_t limit = error_reply ? kErrorBodyLimitBytes : kMaxReplyBodyBytes;
  if (reply.body.empty()) ReserveAnnouncedBody(*transfer, limit);
  size_t room = limit - reply.body.size();
  if (chunk.size() < room) {
    reply.body.append(chunk);
    return chunk.size();
  }
  reply.body.append(chunk.substr(0, room));
  if (error_reply) {
    reply.body_limit_reached = true;
  } else {
    transfer->body_too_large = true;
  }
  return 0;
}

// The time left until `deadline`, rounded up to whole milliseconds; 0 or less once it passed.
long MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// The method as the transport's messages spell it.
std::string_view MethodName(bool head) { return head ? "Head" : "Get"; }

// A transport failure whose message names the request, as in `Get "URL": cause`.
TransportFailure Failed(bool head, const std::string& url, TransportFailure failure) {
  failure.cause = utils::Sprintf("%s %q: %s", MethodName(head), url, failure.cause);
  return failure;
}

// Makes sure libcurl's global state is set up once, before the first handle.
void InitCurlOnce() {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)initialised;
}

CURLcode ApplyTlsMaterial(CURL*, void* ssl_ctx, void* user) {
  auto* tls = static_cast<const TlsMaterial*>(user);
  return tls->ApplyTo(static_cast<SSL_CTX*>(ssl_ctx)) ? CURLE_OK : CURLE_SSL_CERTPROBLEM;
}

// The host part of "host:port" or "[v6]:port".
std::string_view HostOf(std::string_view host_port) {
  if (host_port.starts_with('[')) return host_port.substr(0, host_port.find(']') + 1);
  return host_port.substr(0, host_port.rfind(':'));
}

}  // namespace

std::string EscapePath(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(segment.size());
  for (char c : segment) {
    auto byte = static_cast<unsigned char>(c);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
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
      new EngineClient(std::move(*address), std::move(tls), env, options, host_given));
}

EngineClient::EngineClient(EngineAddress address, std::shared_ptr<const TlsMaterial> tls,
                           const Environment& env, ClientOptions options, bool host_given)
    : address_(std::move(address)),
      tls_(std::move(tls)),
      scheme_(tls_ ? "https" : "http"),
      url_host_(address_.kind == EngineAddress::Kind::kUnix ? std::string(kUnixSocketHost)
                                                            : address_.host_port),
      transport_ready_(!tls_ || host_given),
      options_(options),
      negotiate_(env("DOCKER_API_VERSION").empty()),
      version_(negotiate_ ? std::string(kDefaultApiVersion) : env("DOCKER_API_VERSION")) {
  InitCurlOnce();
  if (address_.kind == EngineAddress::Kind::kTcp) {
    ProxySettings proxy = ProxyFor(env, scheme_, HostOf(address_.host_port));
    proxy_ = std::move(proxy.proxy);
    no_proxy_ = std::move(proxy.no_proxy);
  }
}

EngineClient::~EngineClient() = default;

std::string EngineClient::Url(std::string_view path, std::string_view query) const {
  std::string url = scheme_ + "://" + url_host_ + address_.base_path;
  url += path;
  if (!query.empty()) {
    url += '?';
    url += query;
  }
  return url;
}

std::unique_ptr<EngineClient::Handle> EngineClient::NewHandle() const {
  auto handle = std::make_unique<Handle>();
  CURL* curl = handle->curl();
  if (!curl) return handle;
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeaderLine);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBodyData);
  if (address_.kind == EngineAddress::Kind::kUnix) {
    curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, address_.socket_path.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
  } else {
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy_.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy_.c_str());
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  }
  if (tls_) {
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kTls12CipherList);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, ApplyTlsMaterial);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, const_cast<TlsMaterial*>(tls_.get()));
  }
  return handle;
}

std::unique_ptr<EngineClient::Handle> EngineClient::AcquireHandle() {
  {
    std::lock_guard lock(handles_mu_);
    if (!idle_handles_.empty()) {
      std::unique_ptr<Handle> handle = std::move(idle_handles_.back());
      idle_handles_.pop_back();
      return handle;
    }
  }
  return NewHandle();
}

void EngineClient::ReleaseHandle(std::unique_ptr<Handle> handle) {
  std::lock_guard lock(handles_mu_);
  if (idle_handles_.size() < max_idle_) idle_handles_.push_back(std::move(handle));
}

void EngineClient::SetMaxIdleConnections(size_t n) {
  std::vector<std::unique_ptr<Handle>> closing;
  {
    std::lock_guard lock(handles_mu_);
    max_idle_ = n;
    while (idle_handles_.size() > n) {
      closing.push_back(std::move(idle_handles_.back()));
      idle_handles_.pop_back();
    }
  }
}

EngineClient::Outcome EngineClient::Perform(bool head, const std::string& url, Deadline deadline) {
  if (!transport_ready_) {
    return Failed(
        head, url,
        {TransportFailure::Kind::kOther, "no transport is set up for " + address_.configured});
  }
  long timeout_ms = static_cast<long>(options_.request_timeout.count());
  if (deadline) {
    timeout_ms = MillisecondsUntil(*deadline);
    if (timeout_ms <= 0) {
      return Failed(head, url, {TransportFailure::Kind::kTimeout, "context deadline exceeded"});
    }
  }
  std::unique_ptr<Handle> handle = AcquireHandle();
  CURL* curl = handle->curl();
  if (!curl) return Failed(head, url, {TransportFailure::Kind::kOther, "out of memory"});
  Transfer transfer;
  transfer.curl = curl;
  handle->ClearError();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  if (head) {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.reply.body_limit_reached)) {
    ReleaseHandle(std::move(handle));
    return std::move(transfer.reply);
  }
  long os_errno = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  std::string error_text = handle->ErrorText(code);
  // A transfer cut by its time bound leaves its connection unusable: it is closed with the
  // handle instead of going back to the idle list.
  if (code != CURLE_OPERATION_TIMEDOUT) ReleaseHandle(std::move(handle));
  return Failed(head, url, DescribeFailure(code, os_errno, error_text, transfer.body_too_large));
}

TransportFailure EngineClient::DescribeFailure(int curl_code, long os_errno,
                                               const std::string& error_text,
                                               bool body_too_large) const {
  auto code = static_cast<CURLcode>(curl_code);
  TransportFailure failure;
  if (body_too_large) {
    failure.cause = utils::Sprintf("reply body larger than %d bytes", kMaxReplyBodyBytes);
  } else if (code == CURLE_COULDNT_CONNECT) {
    if (os_errno == EACCES || os_errno == EPERM) {
      failure.kind = TransportFailure::Kind::kPermissionDenied;
    }
    failure.cause =
        address_.kind == EngineAddress::Kind::kUnix
            ? utils::Sprintf("dial unix %s: connect: %s", address_.socket_path, ErrnoText(os_errno))
            : utils::Sprintf("dial tcp %s: connect: %s", address_.host_port,
                             os_errno ? ErrnoText(os_errno) : error_text);
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    failure.kind = TransportFailure::Kind::kTimeout;
    failure.cause = error_text;
  } else if (code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UNSUPPORTED_PROTOCOL) {
    failure.cause = "malformed HTTP response: " + error_text;
  } else {
    failure.cause = error_text;
  }
  return failure;
}

std::string EngineClient::PingApiVersion(Deadline deadline) {
  std::string url = Url("/_ping");
  Outcome head = Perform(true, url, deadline);
  if (auto* failure = std::get_if<TransportFailure>(&head)) {
    if (ClassifyTransportFailure(*failure, UsesTls()) == TransportErrorCase::kCannotConnect) {
      return "";
    }
  } else if (auto& reply = std::get<EngineReply>(head);
             reply.status == 200 || reply.status == 500) {
    return reply.api_version;
  }
  Outcome get = Perform(false, url, deadline);
  if (auto* reply = std::get_if<EngineReply>(&get)) return reply->api_version;
  return "";
}

const std::string& EngineClient::VersionWithin(Deadline deadline) {
  if (negotiate_) {
    std::call_once(negotiation_, [this, deadline] {
      version_ = NegotiatedApiVersion(version_, PingApiVersion(deadline));
    });
  }
  return version_;
}

const std::string& EngineClient::ApiVersion() { return VersionWithin({}); }

utils::Result<std::string> EngineClient::Get(std::string_view path, std::string_view query,
                                             Deadline deadline) {
  std::string versioned_path = "/v" + std::string(PathApiVersion(VersionWithin(deadline)));
  versioned_path += path;
  std::string url = Url(versioned_path, query);
  Outcome outcome = Perform(false, url, deadline);
  if (auto* failure = std::get_if<TransportFailure>(&outcome)) {
    return TransportError(*failure, UsesTls(), address_.configured);
  }
  EngineReply& reply = std::get<EngineReply>(outcome);
  if (IsSuccessStatus(reply.status)) return std::move(reply.body);
  FailedReply failed{reply.status, std::move(reply.content_type), std::move(reply.body),
                     reply.body_limit_reached};
  return ReplyStatusError(failed, version_, url);
}

}  // namespace metrics
