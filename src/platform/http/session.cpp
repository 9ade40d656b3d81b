#include "platform/http/session.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <ctime>

#include "platform/http/error_text.h"

namespace http {

namespace net = boost::asio;
namespace bh = boost::beast::http;
using boost::system::error_code;

namespace {

// Bytes asked for by the read that waits for the next request on a kept-alive connection.
constexpr size_t kFirstReadSize = 1024;

// Bytes a read may bring in beyond the header limit: what Beast's reads ask for at most.
constexpr size_t kReadAhead = 65536;

// "Sat, 02 Jan 2026 15:04:05 GMT"
std::string HttpDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

}  // namespace

Session::Session(net::ip::tcp::socket socket, std::shared_ptr<Server::Impl> server)
    : stream_(std::move(socket)),
      server_(std::move(server)),
      // The buffer holds at most one header, chunk line or trailer still being read, so the
      // header limit bounds it: a longer trailer ends the read instead of growing it.
      buffer_(server_->options_.header_limit + kReadAhead),
      watchdog_(stream_.get_executor()) {}

Session::~Session() {
  server_->replies().Release(this);
  server_->Remove(this);
}

void Session::Start() {
  server_->Add(shared_from_this());
  // Start is called on the accepting thread; every step from here on runs on the strand.
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    // The whole first request must arrive within the request limit of the connection.
    self->SetDeadline(self->server_->options_.request_timeout);
    self->AwaitRequest(/*restart_deadline=*/false);
    self->WatchDeadline();  // after the first step, which may have closed the connection already
  });
}

void Session::SetDeadline(std::chrono::milliseconds limit) {
  deadline_ = std::chrono::steady_clock::now() + limit;
}

void Session::ClearDeadline() { deadline_ = std::chrono::steady_clock::time_point::max(); }

// Wakes at the deadline, or after the shortest limit when that comes first: every deadline set
// meanwhile lies at least that far ahead, so none is missed without rearming the timer.
void Session::WatchDeadline() {
  if (closed_) return;  // nothing left to watch; an armed timer would keep the session alive
  const Server::Options& options = server_->options_;
  auto now = std::chrono::steady_clock::now();
  auto longest_sleep =
      std::min({options.request_timeout, options.idle_timeout, options.write_stall_timeout});
  watchdog_.expires_at(std::min(deadline_, now + longest_sleep));
  watchdog_.async_wait([self = shared_from_this()](error_code ec) {
    if (ec || self->closed_) return;
    if (std::chrono::steady_clock::now() < self->deadline_) return self->WatchDeadline();
    self->timed_out_ = true;
    self->Close();
  });
}

void Session::CloseIfIdle() {
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    self->close_after_response_ = true;
    if (!self->busy_) self->Close();
  });
}

void Session::CloseToMakeRoom() {
  net::post(stream_.get_executor(), [self = shared_from_this()] {
    error_code ec;
    if (self->awaiting_request_ && !self->closed_ && self->stream_.socket().available(ec) == 0 &&
        !ec) {
      self->server_->listener().ClosingToMakeRoom();
      return self->Close();
    }
    self->server_->listener().Resume();  // its request has begun after all: look again
  });
}

// Between requests: waits up to the idle limit for the first byte of the next one.
void Session::WaitForNextRequest() {
  busy_ = false;
  if (close_after_response_ || server_->ShuttingDown()) return Close();
  if (buffer_.size() > 0) {  // the client sent it already
    SetDeadline(server_->options_.request_timeout);
    return ReadRequest();
  }
  buffer_.shrink_to_fit();  // an idle connection keeps no memory from its last request
  SetDeadline(server_->options_.idle_timeout);
  AwaitRequest(/*restart_deadline=*/true);
}

// No request in progress: the connection may be closed to make room for a new one until the
// first byte of the next request arrives. The request limit then runs from that byte when
// `restart_deadline`, else it runs on. The wait reads nothing: a read would take the bytes out
// of the socket before its handler runs on the strand, and CloseToMakeRoom, finding the socket
// empty in between, would close a connection whose request has begun.
void Session::AwaitRequest(bool restart_deadline) {
  busy_ = false;
  if (close_after_response_ || server_->ShuttingDown()) return Close();
  awaiting_request_ = true;
  server_->SetIdle(this, true);
  stream_.socket().async_wait(net::socket_base::wait_read,
                              [self = shared_from_this(), restart_deadline](error_code ec) {
                                self->awaiting_request_ = false;
                                self->server_->SetIdle(self.get(), false);
                                if (ec) return self->Close();
                                if (restart_deadline)
                                  self->SetDeadline(self->server_->options_.request_timeout);
                                self->ReadFirstBytes();
                              });
}

void Session::ReadFirstBytes() {
  stream_.async_read_some(buffer_.prepare(kFirstReadSize),
                          [self = shared_from_this()](error_code ec, size_t n) {
                            if (ec) return self->Close();
                            self->buffer_.commit(n);
                            self->ReadRequest();
                          });
}

void Session::ReadRequest() {
  busy_ = false;
  if (close_after_response_ || server_->ShuttingDown()) return Close();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(server_->options_.header_limit));
  parser_->body_limit(server_->options_.body_limit);
  bh::async_read(stream_, buffer_, *parser_,
                 [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
}

void Session::OnRead(error_code ec) {
  if (ec == bh::error::header_limit || ec == bh::error::buffer_overflow)
    return ReplyToBadRequest(431, "431 Request Header Fields Too Large");
  if (ec == bh::error::body_limit) return ReplyToBadRequest(413, "413 Request Entity Too Large");
  if (ec && ec.category() == bh::make_error_code(bh::error::end_of_stream).category() &&
      ec != bh::error::end_of_stream && ec != bh::error::partial_message) {
    return ReplyToBadRequest(400, "400 Bad Request");
  }
  if (ec) return Close();  // the client left, or its time ran out
  busy_ = true;
  ClearDeadline();  // until the response is written
  request_ = parser_->release();
  response_ = Response{};
  response_.received = std::chrono::steady_clock::now();
  response_.message.version(request_.version());
  const Route* route = server_->router_.Find(RequestPath(request_));
  if (route == nullptr) {
    NotFound(response_);
    return Write();
  }
  if (route->dispatch == Dispatch::kInline) {
    RunHandler(*route);
    return Write();
  }
  RunOnWorker(*route);
}

// A handler that throws (out of memory, say) costs its request a 500, not the process.
void Session::RunHandler(const Route& route) {
  try {
    route.handler(request_, response_);
  } catch (...) {
    response_ = Response{};
    response_.message.version(request_.version());
    PlainError(response_, 500, "500 Internal Server Error");
  }
}

// The reply of a worker route counts against the budget of replies held for clients: the
// handler runs only when the reply it is expected to make fits.
void Session::RunOnWorker(const Route& route) {
  WorkerSlots& workers = server_->workers();
  auto job = [self = shared_from_this(), &route, &workers] {
    if (self->server_->replies().Admit(self.get())) {
      self->RunHandler(route);
      self->worker_reply_ = true;
    } else {
      self->SetUnavailable(kRepliesHeldText);
    }
    workers.HandlerDone();
    net::post(self->stream_.get_executor(), [self] { self->Write(); });
  };
  switch (workers.Submit(std::move(job))) {
    case WorkerSlots::Refusal::kNone:
      return;
    case WorkerSlots::Refusal::kAtCap:
      return ReplyUnavailable(kAtWorkerCapText);
    case WorkerSlots::Refusal::kNoThread:
      return ReplyUnavailable(kNoThreadText);
  }
}

void Session::ReplyToBadRequest(unsigned status, std::string_view text) {
  busy_ = true;
  close_after_response_ = true;
  request_ = {};
  response_ = Response{};
  PlainError(response_, status, text);
  Write();
}

void Session::ReplyUnavailable(std::string_view text) {
  SetUnavailable(text);
  Write();
}

void Session::SetUnavailable(std::string_view text) {
  response_ = Response{};
  response_.message.version(request_.version());
  PlainError(response_, 503, text);
}

void Session::Write() {
  auto& message = response_.message;
  bool keep_alive = request_.keep_alive() && !close_after_response_ && !server_->ShuttingDown();
  message.keep_alive(keep_alive);
  message.set(bh::field::date, HttpDate());
  message.prepare_payload();
  HoldReply();
  serializer_.emplace(message);
  if (request_.method() == bh::verb::head) serializer_->split(true);
  WriteSome();
}

// The reply is held for the client until written. A worker reply that does not fit in the
// budget is answered with a 503 instead, which counts for nothing. Dropped to make room, the
// connection closes as if its write had stalled.
void Session::HoldReply() {
  bool counted = std::exchange(worker_reply_, false);
  auto drop = [weak = weak_from_this(), reply = ++reply_number_] {
    auto self = weak.lock();
    if (!self) return;
    net::post(self->stream_.get_executor(), [self, reply] {
      if (self->reply_number_ != reply || !self->serializer_) return;
      self->timed_out_ = true;
      self->Close();
    });
  };
  ReplyBudget& replies = server_->replies();
  if (replies.Hold(this, response_.message.body().size(), counted, drop)) return;
  bool keep_alive = response_.message.keep_alive();
  SetUnavailable(kRepliesHeldText);
  response_.message.keep_alive(keep_alive);
  response_.message.set(bh::field::date, HttpDate());
  response_.message.prepare_payload();
  replies.Hold(this, response_.message.body().size(), /*counted=*/false, drop);
}

// One write at a time, each with the stall limit afresh: a slow reader may take as long as it
// needs, as long as it keeps reading.
void Session::WriteSome() {
  SetDeadline(server_->options_.write_stall_timeout);
  bh::async_write_some(stream_, *serializer_, [self = shared_from_this()](error_code ec, size_t n) {
    self->reply_written_ += n;
    self->server_->replies().Progress(self.get(), self->reply_written_);
    bool head = self->request_.method() == bh::verb::head;
    bool done = head ? self->serializer_->is_header_done() : self->serializer_->is_done();
    if (!ec && !done) return self->WriteSome();
    self->OnWrite(ec);
  });
}

void Session::OnWrite(error_code ec) {
  server_->replies().Release(this);
  reply_written_ = 0;
  if (ec) {
    if (timed_out_) ec = boost::beast::error::timeout;
    if (response_.on_write_failure) response_.on_write_failure(ErrorText(ec));
    return Close();
  }
  bool keep_alive = response_.message.keep_alive();
  serializer_.reset();
  ReleaseExchange();
  if (!keep_alive) return Close();
  WaitForNextRequest();
}

// Sent: the reply, which may be megabytes, and the request are not kept while the connection
// waits for the next one. Moved out rather than assigned afresh: assigning an empty string
// keeps the capacity of the one it replaces.
void Session::ReleaseExchange() {
  [[maybe_unused]] Response sent = std::move(response_);
  [[maybe_unused]] Request served = std::move(request_);
  response_ = Response{};
  request_ = {};
}

void Session::Close() {
  closed_ = true;
  watchdog_.cancel();
  error_code ignored;
  stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  stream_.socket().close(ignored);
}

}  // namespace http
