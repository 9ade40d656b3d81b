#include "metrics/engine/dialer.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "pkg/utils/errno_text.h"
#include "pkg/utils/format.h"

namespace metrics::engine {

namespace {

using Kind = TransportFailure::Kind;

TransportFailure Failure(Kind kind, std::string cause) { return {kind, std::move(cause)}; }

// No socket could be made: the process is short of descriptors or memory, which says nothing
// about the engine, so the message names no address.
TransportFailure SocketFailure(int err) {
  return Failure(Kind::kOther, "socket: " + utils::ErrnoText(err));
}

// `dial` names the address, as in "dial unix /run/docker.sock".
TransportFailure ConnectFailure(const DeadlineSocket& socket, const std::string& dial,
                                const boost::system::error_code& ec) {
  if (socket.TimedOut()) return Failure(Kind::kTimeout, dial + ": i/o timeout");
  int err = ec.value();
  Kind kind = err == EACCES || err == EPERM ? Kind::kPermissionDenied : Kind::kOther;
  return Failure(kind, dial + ": connect: " + utils::ErrnoText(err));
}

// "ip:port" or "[ip]:port" of a resolved address.
std::string NumericAddress(const addrinfo& address) {
  char host[NI_MAXHOST] = "";
  char port[NI_MAXSERV] = "";
  getnameinfo(address.ai_addr, address.ai_addrlen, host, sizeof host, port, sizeof port,
              NI_NUMERICHOST | NI_NUMERICSERV);
  return address.ai_family == AF_INET6 ? utils::Sprintf("[%s]:%s", host, port)
                                       : utils::Sprintf("%s:%s", host, port);
}

std::string HostPort(const std::string& host, const std::string& port) {
  return host.find(':') == std::string::npos ? host + ":" + port : "[" + host + "]:" + port;
}

std::string LookupError(int rc) {
  return rc == EAI_SYSTEM ? utils::ErrnoText(errno) : std::string(gai_strerror(rc));
}

struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head) freeaddrinfo(head);
  }
};

UniqueFd NewSocket(int family) {
  return UniqueFd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
}

TransportFailure WithPrefix(std::string_view prefix, TransportFailure failure) {
  failure.cause = std::string(prefix) + failure.cause;
  return failure;
}

// A client context for TLS 1.2 and newer, the four TLS 1.2 suites, peer verification against
// the loaded roots (unless `verify` is false), and the client certificate with its key.
std::unique_ptr<boost::asio::ssl::context> NewTlsContext(const TlsMaterial& material, bool verify) {
  auto context = std::make_unique<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
  SSL_CTX* ctx = context->native_handle();
  bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(ctx, kTls12CipherList) == 1 && material.ApplyTo(ctx);
  if (!ok) return nullptr;
  SSL_CTX_set_verify(ctx, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  return context;
}

}  // namespace

EngineDialer::EngineDialer(DialPlan plan, std::chrono::milliseconds connect_timeout,
                           IoFaults* faults)
    : plan_(std::move(plan)), connect_timeout_(connect_timeout), faults_(faults) {
  if (plan_.tls) {
    tls_context_ = NewTlsContext(*plan_.tls, plan_.verify_server);
    if (!tls_context_) tls_error_ = "tls: the client certificate and key cannot be used";
  }
}

EngineDialer::~EngineDialer() = default;

DialResult EngineDialer::Dial(SteadyClock::time_point end) const {
  if (!tls_error_.empty()) return Failure(Kind::kOther, tls_error_);
  if (!plan_.proxy_error.empty()) return Failure(Kind::kOther, plan_.proxy_error);
  SteadyClock::time_point deadline = std::min(end, SteadyClock::now() + connect_timeout_);
  if (plan_.kind == EngineAddress::Kind::kUnix) {
    DialResult dialed = DialUnix(deadline);
    if (auto* connection = std::get_if<std::unique_ptr<EngineConnection>>(&dialed)) {
      if (tls_context_) {
        if (auto failed = (*connection)->StartTls(*tls_context_, plan_.host)) return *failed;
      }
    }
    return dialed;
  }
  const bool proxied = plan_.proxy.has_value();
  DialResult dialed = proxied ? DialTcp(plan_.proxy->host, plan_.proxy->port, deadline)
                              : DialTcp(plan_.host, plan_.port, deadline);
  if (auto* failure = std::get_if<TransportFailure>(&dialed)) {
    if (proxied) return WithPrefix("proxyconnect tcp: ", std::move(*failure));
    return dialed;
  }
  EngineConnection& connection = *std::get<std::unique_ptr<EngineConnection>>(dialed);
  if (tls_context_) {
    if (proxied) {
      if (auto failed = Tunnel(connection, deadline)) return *failed;
    }
    if (auto failed = connection.StartTls(*tls_context_, plan_.host)) return *failed;
  }
  return dialed;
}

DialResult EngineDialer::DialUnix(SteadyClock::time_point deadline) const {
  UniqueFd fd = NewSocket(AF_UNIX);
  if (fd.get() < 0) return SocketFailure(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path fills at most the whole of sun_path; the length says where it ends.
  std::memcpy(address.sun_path, plan_.socket_path.data(), plan_.socket_path.size());
  auto length = static_cast<unsigned>(offsetof(sockaddr_un, sun_path) + plan_.socket_path.size());
  auto connection = std::make_unique<EngineConnection>(std::move(fd), faults_);
  connection->Socket().SetDeadline(deadline);
  if (auto ec = connection->Socket().Connect(&address, length)) {
    return ConnectFailure(connection->Socket(), "dial unix " + plan_.socket_path, ec);
  }
  return connection;
}

DialResult EngineDialer::DialTcp(const std::string& host, const std::string& port,
                                 SteadyClock::time_point deadline) const {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  AddressList addresses;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses.head); rc != 0) {
    return Failure(Kind::kOther, utils::Sprintf("dial tcp: lookup %s: %s", host, LookupError(rc)));
  }
  TransportFailure last =
      Failure(Kind::kOther, "dial tcp " + HostPort(host, port) + ": no address found");
  for (const addrinfo* address = addresses.head; address; address = address->ai_next) {
    UniqueFd fd = NewSocket(address->ai_family);
    if (fd.get() < 0) return SocketFailure(errno);
    auto connection = std::make_unique<EngineConnection>(std::move(fd), faults_);
    DeadlineSocket& socket = connection->Socket();
    socket.SetDeadline(deadline);
    auto ec = socket.Connect(address->ai_addr, address->ai_addrlen);
    if (!ec) {
      int on = 1;
      setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return connection;
    }
    last = ConnectFailure(socket, "dial tcp " + NumericAddress(*address), ec);
    if (socket.TimedOut()) break;
  }
  return last;
}

std::optional<TransportFailure> EngineDialer::Tunnel(EngineConnection& connection,
                                                     SteadyClock::time_point deadline) const {
  std::string target = HostPort(plan_.host, plan_.port);
  std::string& request = connection.RequestText();
  request.clear();
  request.append("CONNECT ").append(target).append(" HTTP/1.1\r\nHost: ").append(target);
  request.append("\r\n\r\n");
  EngineReply reply;
  if (auto failed = connection.ExchangeConnect(deadline, reply)) {
    return WithPrefix("proxyconnect tcp: ", failed->failure);
  }
  if (reply.status < 200 || reply.status > 299) {
    return Failure(Kind::kOther,
                   utils::Sprintf("proxyconnect tcp: the proxy answered CONNECT with %d %s",
                                  reply.status, StatusText(reply.status)));
  }
  return std::nullopt;
}

}  // namespace metrics::engine
