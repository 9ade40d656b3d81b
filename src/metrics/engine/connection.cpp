#include "metrics/engine/connection.h"

#include <arpa/inet.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <limits>

#include "pkg/utils/errno_text.h"
#include "pkg/utils/format.h"

namespace metrics::engine {

namespace {

namespace http = boost::beast::http;
using boost::system::error_code;

// The read buffer's size: a stats reply (a few KiB) arrives in one read, a long container list
// in few.
constexpr size_t kReadChunkBytes = 64 * 1024;
// How much of a reply that is no HTTP at all its error message quotes.
constexpr size_t kQuotedReplyBytes = 64;
// Informational replies taken before the answer, as Go's transport takes: each is small, but
// an endless row of them would keep the request busy until its time-out.
constexpr int kMaxInterimReplies = 5;

bool IsInterimStatus(int status) { return status >= 100 && status <= 199 && status != 101; }

bool IsIpAddress(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

bool IsEndOfStream(const error_code& ec) {
  return ec == boost::asio::error::eof || ec == boost::asio::ssl::error::stream_truncated;
}

// False once the bytes received can no longer begin an HTTP status line.
bool CouldBeStatusLine(std::string_view received) {
  constexpr std::string_view kStart = "HTTP/";
  size_t n = std::min(received.size(), kStart.size());
  return received.substr(0, n) == kStart.substr(0, n);
}

// The first line of what arrived, cut at kQuotedReplyBytes.
std::string_view FirstLine(std::string_view received) {
  return received.substr(0, std::min(received.find('\n'), kQuotedReplyBytes));
}

std::string_view TextOf(const boost::beast::flat_buffer& buffer) {
  auto data = buffer.data();
  return {static_cast<const char*>(data.data()), data.size()};
}

// The message of a TLS handshake that failed with `ec`, naming a refused certificate.
std::string HandshakeFailureText(SSL* ssl, const error_code& ec, const std::string& host) {
  long verify = SSL_get_verify_result(ssl);
  if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    return "tls: failed to verify certificate: x509: certificate is not valid for " + host;
  }
  if (verify != X509_V_OK) {
    return std::string("tls: failed to verify certificate: x509: ") +
           X509_verify_cert_error_string(verify);
  }
  return ec.message();
}

}  // namespace

EngineConnection::EngineConnection(UniqueFd fd, IoFaults* faults) : socket_(std::move(fd), faults) {
  buffer_.reserve(kReadChunkBytes);
}

// No TLS close_notify is sent: the engine does not wait for one.
EngineConnection::~EngineConnection() = default;

std::optional<TransportFailure> EngineConnection::StartTls(boost::asio::ssl::context& context,
                                                           const std::string& host) {
  tls_ = std::make_unique<TlsStream>(socket_, context);
  SSL* ssl = tls_->native_handle();
  if (IsIpAddress(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  error_code ec;
  tls_->handshake(boost::asio::ssl::stream_base::client, ec);
  if (!ec) return std::nullopt;
  if (socket_.TimedOut())
    return TransportFailure{TransportFailure::Kind::kTimeout, "TLS handshake timeout"};
  return TransportFailure{TransportFailure::Kind::kOther, HandshakeFailureText(ssl, ec, host)};
}

std::optional<ExchangeFailure> EngineConnection::Exchange(bool head, SteadyClock::time_point end,
                                                          EngineReply& reply, size_t body_limit,
                                                          const BodySink* sink) {
  if (auto failed = Send(end)) return failed;
  return Receive(head, end, reply, body_limit, sink);
}

std::optional<ExchangeFailure> EngineConnection::Send(SteadyClock::time_point end) {
  socket_.SetDeadline(end);
  reusable_ = kept_alive_ = false;
  return tls_ ? SendOver(*tls_) : SendOver(socket_);
}

std::optional<ExchangeFailure> EngineConnection::Receive(bool head, SteadyClock::time_point end,
                                                         EngineReply& reply, size_t body_limit,
                                                         const BodySink* sink) {
  socket_.SetDeadline(end);
  return tls_ ? ReceiveOver(*tls_, head, false, reply, body_limit, sink)
              : ReceiveOver(socket_, head, false, reply, body_limit, sink);
}

std::optional<ExchangeFailure> EngineConnection::ExchangeConnect(SteadyClock::time_point end,
                                                                 EngineReply& reply) {
  socket_.SetDeadline(end);
  reusable_ = kept_alive_ = false;
  if (auto failed = SendOver(socket_)) return failed;
  return ReceiveOver(socket_, false, true, reply, kMaxReplyBodyBytes, nullptr);
}

bool EngineConnection::QuietSinceLastReply() {
  if (!reusable_ || buffer_.size() > 0) return false;
  // Through TLS, too: bytes may wait in the TLS layer's buffers, which the socket's own
  // readiness does not show.
  char byte = 0;
  error_code ec;
  socket_.SetNoWait(true);
  size_t n = tls_ ? tls_->read_some(boost::asio::buffer(&byte, 1), ec)
                  : socket_.read_some(boost::asio::buffer(&byte, 1), ec);
  socket_.SetNoWait(false);
  return n == 0 && ec == boost::asio::error::would_block;
}

template <class Stream>
std::optional<ExchangeFailure> EngineConnection::SendOver(Stream& stream) {
  error_code ec;
  boost::asio::write(stream, boost::asio::buffer(request_), ec);
  if (ec) return DescribeFailure(ec, nullptr);
  return std::nullopt;
}

template <class Stream>
std::optional<ExchangeFailure> EngineConnection::ReceiveOver(Stream& stream, bool head,
                                                             bool connect, EngineReply& reply,
                                                             size_t body_limit,
                                                             const BodySink* sink) {
  reusable_ = kept_alive_ = false;
  int interim = 0;
  do {
    if (interim++ > kMaxInterimReplies) {
      return ExchangeFailure{
          {TransportFailure::Kind::kOther, "too many 1xx informational replies"}};
    }
    reply = EngineReply{};
    // The answer to CONNECT ends with its header: the tunnel follows.
    ReplyParser parser(reply, head || connect, body_limit, sink);
    error_code ec = ReadReply(stream, parser);
    // A failure body that reached its limit is a reply, but the rest of it is still unread.
    if (ec == http::error::body_limit && reply.body_limit_reached) return std::nullopt;
    if (ec) {
      ExchangeFailure failure = DescribeFailure(ec, &parser);
      failure.refused = parser.SinkError();
      return failure;
    }
    kept_alive_ = parser.keep_alive();
    // Bytes beyond the reply would be read as the start of the next one.
    reusable_ = kept_alive_ && buffer_.size() == 0;
  } while (IsInterimStatus(reply.status));
  return std::nullopt;
}

std::optional<ExchangeFailure> EngineConnection::StreamBody(SteadyClock::time_point head_end,
                                                            std::chrono::milliseconds idle,
                                                            EngineReply& reply,
                                                            const std::function<void()>& opened,
                                                            const BodySink& sink) {
  socket_.SetDeadline(head_end);
  return tls_ ? StreamOver(*tls_, idle, reply, opened, sink)
              : StreamOver(socket_, idle, reply, opened, sink);
}

template <class Stream>
std::optional<ExchangeFailure> EngineConnection::StreamOver(Stream& stream,
                                                            std::chrono::milliseconds idle,
                                                            EngineReply& reply,
                                                            const std::function<void()>& opened,
                                                            const BodySink& sink) {
  reusable_ = false;
  error_code ec;
  boost::asio::write(stream, boost::asio::buffer(request_), ec);
  if (ec) return DescribeFailure(ec, nullptr);
  reply = EngineReply{};
  ReplyParser parser(reply, false, std::numeric_limits<size_t>::max(), &sink);
  ec = ReadReply(stream, parser, idle, &opened);
  if (ec == http::error::body_limit && reply.body_limit_reached) return std::nullopt;
  if (ec) return DescribeFailure(ec, &parser);
  return std::nullopt;
}

template <class Stream>
error_code EngineConnection::ReadReply(Stream& stream, ReplyParser& parser,
                                       std::optional<std::chrono::milliseconds> idle,
                                       const std::function<void()>* opened) {
  error_code ec;
  bool head_seen = false;
  for (;;) {
    if (buffer_.size() > 0) {
      size_t used = parser.Put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == http::error::need_more) ec = {};
      if (ec || parser.is_done()) return ec;
      if (!parser.HasStatus() && !CouldBeStatusLine(TextOf(buffer_))) {
        return http::error::bad_version;
      }
    }
    if (idle && !head_seen && parser.is_header_done()) {
      head_seen = true;
      if (opened && IsSuccessStatus(parser.Status())) (*opened)();
    }
    if (head_seen) socket_.SetDeadline(SteadyClock::now() + *idle);
    size_t room = std::max(buffer_.capacity() - buffer_.size(), size_t{512});
    size_t n = stream.read_some(buffer_.prepare(room), ec);
    buffer_.commit(n);
    if (IsEndOfStream(ec)) {
      if (buffer_.size() == 0 && !parser.got_some()) return http::error::end_of_stream;
      ec = {};
      parser.put_eof(ec);
      return ec;
    }
    if (ec) return ec;
  }
}

ExchangeFailure EngineConnection::DescribeFailure(error_code ec, const ReplyParser* parser) const {
  using Kind = TransportFailure::Kind;
  ExchangeFailure out;
  bool answer_started = parser && (parser->got_some() || buffer_.size() > 0);
  if (socket_.TimedOut()) {
    out.failure = {Kind::kTimeout, std::string(kTimeoutCause)};
    return out;
  }
  out.nothing_received = !answer_started;
  std::string& cause = out.failure.cause;
  if (parser && parser->BodyTooLarge()) {
    cause = utils::Sprintf("reply body larger than %d bytes", parser->SuccessBodyLimit());
  } else if (parser && parser->FramingTooLong()) {
    cause = utils::Sprintf("reply framing (header, chunk lines, trailer) longer than %d bytes",
                           kMaxReplyFramingBytes);
  } else if (ec == http::error::end_of_stream || IsEndOfStream(ec)) {
    cause = answer_started ? "unexpected EOF" : "EOF";
  } else if (ec == http::error::partial_message) {
    cause = "unexpected EOF";
  } else if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
    cause = parser && parser->HasStatus()
                ? "malformed reply header: " + ec.message()
                : "malformed HTTP response " + utils::Quote(FirstLine(TextOf(buffer_)));
  } else if (ec.category() == boost::system::system_category()) {
    cause = std::string(parser ? "read: " : "write: ") + utils::ErrnoText(ec.value());
  } else {
    cause = ec.message();
  }
  return out;
}

}  // namespace metrics::engine
