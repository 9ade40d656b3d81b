// One open connection to the engine, directly or through a proxy: its socket, TLS over it when
// the engine speaks TLS, one read buffer and one request buffer, both reused by every request
// the connection carries. Used by one request at a time.
#pragma once

#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "metrics/engine/deadline_socket.h"
#include "metrics/engine/errors.h"
#include "metrics/engine/reply_parser.h"

namespace metrics::engine {

// The cause of a request that ran out of time.
inline constexpr std::string_view kTimeoutCause = "timeout awaiting the engine's reply";
// The cause of a request that could not have the memory it needed (its reply, most likely).
inline constexpr std::string_view kOutOfMemoryCause = "out of memory reading the engine's reply";

// What one request on a connection came to when it got no reply.
struct ExchangeFailure {
  TransportFailure failure;
  // Nothing of an answer had arrived: on a reused connection the engine may simply have
  // closed it while idle, so the request may go once more on a new one.
  bool nothing_received = false;
  // The error of the body sink that ended the reply, which the request fails with as it is.
  utils::Error refused{};
};

class EngineConnection {
 public:
  using TlsStream = boost::asio::ssl::stream<DeadlineSocket&>;

  EngineConnection(UniqueFd fd, IoFaults* faults);
  ~EngineConnection();
  EngineConnection(const EngineConnection&) = delete;
  EngineConnection& operator=(const EngineConnection&) = delete;

  DeadlineSocket& Socket() { return socket_; }
  // The buffer the next request is written into.
  std::string& RequestText() { return request_; }

  // Starts TLS with `context` and verifies the engine's certificate for `host` (a name or an
  // IP address); gives the failure, if any.
  std::optional<TransportFailure> StartTls(boost::asio::ssl::context& context,
                                           const std::string& host);

  // Sends RequestText() and reads the reply into `reply`, all by `end`. `head` says the
  // request is HEAD; a successful reply's body may have up to `body_limit` bytes, and goes to
  // `sink` instead of the reply when one is given. After a reply, Reusable() says whether the
  // connection may carry another.
  std::optional<ExchangeFailure> Exchange(bool head, SteadyClock::time_point end,
                                          EngineReply& reply,
                                          size_t body_limit = kMaxReplyBodyBytes,
                                          const BodySink* sink = nullptr);
  // The two halves of Exchange, for requests sent several at once: Send writes all of
  // RequestText(), Receive reads the next reply. Bytes after a reply are the start of the
  // next one; KeptAlive() says whether the engine will answer another on this connection.
  std::optional<ExchangeFailure> Send(SteadyClock::time_point end);
  std::optional<ExchangeFailure> Receive(bool head, SteadyClock::time_point end, EngineReply& reply,
                                         size_t body_limit, const BodySink* sink = nullptr);
  bool KeptAlive() const { return kept_alive_; }
  // Sends RequestText() and hands the body of a successful reply to `sink` as it arrives,
  // until the engine ends it or a read fails. The reply's head must come by `head_end`; after
  // it, each read waits `idle` at most. A failure status's body is kept in `reply`. `opened` is
  // called once the head of a successful reply has come.
  std::optional<ExchangeFailure> StreamBody(SteadyClock::time_point head_end,
                                            std::chrono::milliseconds idle, EngineReply& reply,
                                            const std::function<void()>& opened,
                                            const BodySink& sink);
  // Reads only the header of the reply to a CONNECT request sent as RequestText().
  std::optional<ExchangeFailure> ExchangeConnect(SteadyClock::time_point end, EngineReply& reply);
  bool Reusable() const { return reusable_; }
  // True when nothing has come since the last reply: neither a byte (TLS records that carry no
  // data aside) nor the end of the stream. Reads without waiting; a connection for which it
  // is false must be closed, since what came would be read as the next request's answer.
  bool QuietSinceLastReply();

 private:
  template <class Stream>
  std::optional<ExchangeFailure> SendOver(Stream& stream);
  template <class Stream>
  std::optional<ExchangeFailure> ReceiveOver(Stream& stream, bool head, bool connect,
                                             EngineReply& reply, size_t body_limit,
                                             const BodySink* sink);
  template <class Stream>
  std::optional<ExchangeFailure> StreamOver(Stream& stream, std::chrono::milliseconds idle,
                                            EngineReply& reply, const std::function<void()>& opened,
                                            const BodySink& sink);
  // Reads into `parser` until its reply ends; once its head is in, with `idle`, each read
  // waits that long at most and `opened` is called once.
  template <class Stream>
  boost::system::error_code ReadReply(Stream& stream, ReplyParser& parser,
                                      std::optional<std::chrono::milliseconds> idle = {},
                                      const std::function<void()>* opened = nullptr);
  // The failure for `ec`, met while reading a reply that `parser` saw part of.
  ExchangeFailure DescribeFailure(boost::system::error_code ec, const ReplyParser* parser) const;

  DeadlineSocket socket_;
  std::unique_ptr<TlsStream> tls_;  // null without TLS
  boost::beast::flat_buffer buffer_;
  std::string request_;
  bool reusable_ = false;
  bool kept_alive_ = false;
};

}  // namespace metrics::engine
