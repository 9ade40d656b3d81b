#include "platform/http/server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "pkg/utils/format.h"

namespace http {

const char kDeadlineExceeded[] = "context deadline exceeded";

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bh = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

class Session;

// "Sat, 02 Jan 2026 15:04:05 GMT"
std::string HttpDate() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

// The platform's text of a socket error, in lower case as network errors usually read.
std::string ErrorText(const error_code& ec) {
  std::string text = ec.message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

struct ListenAddress {
  std::string host;
  std::string port;
};

// Splits "host:port" at the last colon; brackets around an IPv6 host are removed.
utils::Result<ListenAddress> SplitHostPort(const std::string& address) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos)
    return utils::Error("address " + address + ": missing port in address");
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::string port = address.substr(colon + 1);
  bool numeric = !port.empty() && port.size() <= 5 &&
                 port.find_first_not_of("0123456789") == std::string::npos;
  if (!numeric || std::stoul(port) > 65535) {
    return utils::Error("listen tcp " + address + ": address " + port + ": invalid port");
  }
  return ListenAddress{host, port};
}

}  // namespace

class Server::Impl : public std::enable_shared_from_this<Server::Impl> {
 public:
  Impl(std::string address, Router router, Options options)
      : address_(std::move(address)), router_(std::move(router)), options_(options) {}

  Outcome ListenAndServe();
  utils::Error Shutdown(std::chrono::steady_clock::time_point deadline);
  void StopThreads();

  void Accept();
  void Add(const std::shared_ptr<Session>& session);
  void Remove(Session* session);
  void WorkerStarted();
  void WorkerDone();
  bool ShuttingDown() {
    std::lock_guard lock(mu_);
    return shutting_down_;
  }

  net::io_context ioc_;
  // Keeps the I/O threads running while a worker holds the only pending step of a connection.
  net::executor_work_guard<net::io_context::executor_type> work_{ioc_.get_executor()};
  tcp::acceptor acceptor_{ioc_};
  const std::string address_;
  const Router router_;
  const Options options_;
  std::atomic<unsigned short> port_{0};

 private:
  utils::Error Listen();

  std::vector<std::thread>
      threads_;  // I/O threads; started by ListenAndServe, joined by StopThreads

  std::mutex mu_;  // guards the fields below: I/O threads, worker threads, serve and stop callers
  std::condition_variable cv_;
  std::map<Session*, std::weak_ptr<Session>> sessions_;
  int workers_ = 0;
  bool shutting_down_ = false;
};

namespace {

// One connection: reads requests one after another, routes each, writes its response.
// Every step runs on the connection's strand; blocking handlers run on a thread of their own
// and hand the response back to the strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Server::Impl> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}
  ~Session() { server_->Remove(this); }

  void Start() {
    server_->Add(shared_from_this());
    ReadRequest();
  }

  // Called on shutdown: an idle connection is closed now, a busy one after its response.
  void CloseIfIdle() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->close_after_response_ = true;
      if (!self->busy_) self->Close();
    });
  }

 private:
  void ReadRequest() {
    busy_ = false;
    if (close_after_response_ || server_->ShuttingDown()) return Close();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_->options_.header_limit));
    parser_->body_limit(server_->options_.body_limit);
    bh::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(error_code ec) {
    if (ec == bh::error::header_limit)
      return ReplyToBadRequest(431, "431 Request Header Fields Too Large");
    if (ec == bh::error::body_limit) return ReplyToBadRequest(413, "413 Request Entity Too Large");
    if (ec && ec.category() == bh::make_error_code(bh::error::end_of_stream).category() &&
        ec != bh::error::end_of_stream && ec != bh::error::partial_message) {
      return ReplyToBadRequest(400, "400 Bad Request");
    }
    if (ec) return Close();
    busy_ = true;
    request_ = parser_->release();
    response_ = Response{};
    response_.message.version(request_.version());
    const Route* route = server_->router_.Find(RequestPath(request_));
    if (route == nullptr) {
      PlainError(response_, 404, "404 page not found");
      return Write();
    }
    if (route->dispatch == Dispatch::kInline) {
      route->handler(request_, response_);
      return Write();
    }
    RunOnWorker(*route);
  }

  void RunOnWorker(const Route& route) {
    server_->WorkerStarted();
    std::thread([self = shared_from_this(), &route] {
      route.handler(self->request_, self->response_);
      net::post(self->stream_.get_executor(), [self] { self->Write(); });
      self->server_->WorkerDone();
    }).detach();
  }

  void ReplyToBadRequest(unsigned status, std::string_view text) {
    busy_ = true;
    close_after_response_ = true;
    response_ = Response{};
    PlainError(response_, status, text);
    Write();
  }

  void Write() {
    auto& message = response_.message;
    bool keep_alive = request_.keep_alive() && !close_after_response_ && !server_->ShuttingDown();
    message.keep_alive(keep_alive);
    message.set(bh::field::date, HttpDate());
    message.prepare_payload();
    serializer_.emplace(message);
    auto done = [self = shared_from_this()](error_code ec, size_t) { self->OnWrite(ec); };
    if (request_.method() == bh::verb::head) {
      bh::async_write_header(stream_, *serializer_, std::move(done));
    } else {
      bh::async_write(stream_, *serializer_, std::move(done));
    }
  }

  void OnWrite(error_code ec) {
    if (ec) {
      if (response_.on_write_failure) response_.on_write_failure(ErrorText(ec));
      return Close();
    }
    if (!response_.message.keep_alive()) return Close();
    serializer_.reset();
    ReadRequest();
  }

  void Close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  std::shared_ptr<Server::Impl> server_;
  beast::flat_buffer buffer_;
  // The fields below are touched on the strand only, or by the one worker of a busy session.
  std::optional<bh::request_parser<bh::string_body>> parser_;
  Request request_;
  Response response_;
  std::optional<bh::response_serializer<bh::string_body>> serializer_;
  bool busy_ = false;
  bool close_after_response_ = false;
};

}  // namespace

utils::Error Server::Impl::Listen() {
  auto split = SplitHostPort(address_);
  if (!split) return split.error();
  auto fail = [this](std::string_view op, const error_code& ec) {
    return utils::Error(utils::Sprintf("listen tcp %s: %s: %s", address_, op, ErrorText(ec)));
  };
  error_code ec;
  tcp::endpoint endpoint;
  if (split->host.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), 0);
  } else {
    tcp::resolver resolver(ioc_);
    auto results = resolver.resolve(split->host, split->port, tcp::resolver::passive, ec);
    if (ec || results.empty()) return fail("lookup", ec);
    endpoint = results.begin()->endpoint();
  }
  if (split->host.empty()) {
    unsigned long port = std::strtoul(split->port.c_str(), nullptr, 10);
    endpoint.port(static_cast<unsigned short>(port));
  }
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return fail("socket", ec);
  acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (endpoint.address().is_v6() && split->host.empty())
    acceptor_.set_option(net::ip::v6_only(false), ec);
  acceptor_.bind(endpoint, ec);
  if (ec) {
    acceptor_.close();
    return fail("bind", ec);
  }
  acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.close();
    return fail("listen", ec);
  }
  port_ = acceptor_.local_endpoint(ec).port();
  return {};
}

void Server::Impl::Accept() {
  acceptor_.async_accept(net::make_strand(ioc_),
                         [self = shared_from_this()](error_code ec, tcp::socket socket) {
                           if (ec == net::error::operation_aborted || !self->acceptor_.is_open())
                             return;
                           if (!ec) std::make_shared<Session>(std::move(socket), self)->Start();
                           self->Accept();
                         });
}

Server::Outcome Server::Impl::ListenAndServe() {
  {
    std::lock_guard lock(mu_);
    if (shutting_down_) return {true, {}};
  }
  if (utils::Error err = Listen()) return {false, err};
  Accept();
  {
    std::lock_guard lock(mu_);
    for (int i = 0; i < std::max(1, options_.io_threads); ++i) {
      threads_.emplace_back([this] { ioc_.run(); });
    }
  }
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return shutting_down_; });
  return {true, {}};
}

utils::Error Server::Impl::Shutdown(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mu_);
    shutting_down_ = true;
    for (auto& [raw, weak] : sessions_) {
      if (auto session = weak.lock()) open.push_back(std::move(session));
    }
  }
  cv_.notify_all();
  net::post(ioc_, [self = shared_from_this()] {
    error_code ignored;
    self->acceptor_.close(ignored);
  });
  for (auto& session : open) session->CloseIfIdle();
  open.clear();
  std::unique_lock lock(mu_);
  bool drained = cv_.wait_until(lock, deadline, [this] { return sessions_.empty(); });
  if (!drained) return utils::Error(kDeadlineExceeded);
  return {};
}

void Server::Impl::StopThreads() {
  work_.reset();
  ioc_.stop();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return workers_ == 0; });
}

void Server::Impl::Add(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mu_);
  sessions_.emplace(session.get(), session);
}

void Server::Impl::Remove(Session* session) {
  {
    std::lock_guard lock(mu_);
    sessions_.erase(session);
  }
  cv_.notify_all();
}

void Server::Impl::WorkerStarted() {
  std::lock_guard lock(mu_);
  ++workers_;
}

void Server::Impl::WorkerDone() {
  {
    std::lock_guard lock(mu_);
    --workers_;
  }
  cv_.notify_all();
}

Server::Server(std::string address, Router router)
    : Server(std::move(address), std::move(router), Options{}) {}

Server::Server(std::string address, Router router, Options options)
    : impl_(std::make_shared<Impl>(std::move(address), std::move(router), options)) {}

Server::~Server() {
  impl_->Shutdown(std::chrono::steady_clock::now());
  impl_->StopThreads();
}

Server::Outcome Server::ListenAndServe() { return impl_->ListenAndServe(); }

utils::Error Server::Shutdown(std::chrono::steady_clock::time_point deadline) {
  return impl_->Shutdown(deadline);
}

unsigned short Server::BoundPort() const { return impl_->port_.load(); }

}  // namespace http
