// One client connection: reads requests one after another, routes each, writes its response.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/serializer.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/http/request_parser.h"
#include "platform/http/server_impl.h"

namespace http {

// Every step runs on the connection's strand; blocking handlers run on a thread of their own
// and hand the response back to the strand. Every wait on the client has a time limit
// (client_limits.h). The limits are kept by one watchdog timer per connection rather than a
// timer armed and cancelled around every read and write: a step only moves the deadline, and
// the watchdog, never asleep longer than the shortest limit, closes the connection once the
// deadline has passed. A kept-alive request then costs no timer operation at all.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket socket, std::shared_ptr<Server::Impl> server);
  ~Session();

  void Start();
  // Called on shutdown: an idle connection is closed now, a busy one after its response.
  void CloseIfIdle();
  // Called at the connection budget: closed now if no request is in progress (not even its
  // first byte), else the accept loop is told to look again.
  void CloseToMakeRoom();

 private:
  void WaitForNextRequest();
  void AwaitRequest(bool restart_deadline);
  void ReadFirstBytes();
  void ReadRequest();
  void OnRead(boost::system::error_code ec);
  void RunHandler(const Route& route);
  void RunOnWorker(const Route& route);
  void ReplyToBadRequest(unsigned status, std::string_view text);
  void ReplyUnavailable(std::string_view text);
  void SetUnavailable(std::string_view text);
  void Write();
  void HoldReply();
  void WriteSome();
  void OnWrite(boost::system::error_code ec);
  void ReleaseExchange();
  void Close();
  // The client's current wait ends `limit` from now; ClearDeadline: no wait on the client.
  void SetDeadline(std::chrono::milliseconds limit);
  void ClearDeadline();
  void WatchDeadline();

  boost::beast::tcp_stream stream_;
  std::shared_ptr<Server::Impl> server_;
  boost::beast::flat_buffer buffer_;
  // The fields below are touched on the strand only, or by the one worker of a busy session.
  std::optional<RequestParser> parser_;
  Request request_;
  Response response_;
  std::optional<boost::beast::http::response_serializer<boost::beast::http::string_body>>
      serializer_;
  bool busy_ = false;
  bool close_after_response_ = false;
  bool awaiting_request_ = false;  // waiting for the first byte of a request
  bool worker_reply_ = false;      // the response comes from a worker route
  uint64_t reply_number_ = 0;      // replies begun, so that a late drop spares the next one
  size_t reply_written_ = 0;       // bytes of the current reply written
  // The watchdog's state, on the strand only.
  boost::asio::steady_timer watchdog_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool timed_out_ = false;  // the watchdog closed the connection
  bool closed_ = false;
};

}  // namespace http
