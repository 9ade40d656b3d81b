#include "platform/http/server.h"

#include <sys/resource.h>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "pkg/utils/format.h"
#include "platform/http/error_text.h"
#include "platform/http/server_impl.h"
#include "platform/http/session.h"

namespace http {

const char kDeadlineExceeded[] = "context deadline exceeded";
const char kAtWorkerCapText[] = "503 Service Unavailable: too many requests in progress";
const char kNoThreadText[] = "503 Service Unavailable: no thread to serve the request";

namespace net = boost::asio;
using tcp = net::ip::tcp;
using boost::system::error_code;

namespace {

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

// How many client connections the open-file limit leaves room for once `reserve` descriptors
// are set aside for the rest of the process, and at least a quarter of the limit.
size_t DescriptorBudget(int reserve) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  size_t soft = limit.rlim_cur;
  size_t kept = static_cast<size_t>(std::max(reserve, 0));
  return std::max(soft > kept ? soft - kept : 0, std::max<size_t>(soft / 4, 1));
}

// The most client connections open at once: the configured number, or what the open-file
// limit leaves room for up to kMostConnections.
size_t ConnectionBudget(const Server::Options& options) {
  if (options.max_connections > 0) return options.max_connections;
  return std::min(DescriptorBudget(options.descriptor_reserve), kMostConnections);
}

}  // namespace

Server::Impl::Impl(std::string address, Router router, Options options)
    : address_(std::move(address)),
      router_(std::move(router)),
      options_(std::move(options)),
      acceptor_(net::make_strand(ioc_)),
      accept_timer_(acceptor_.get_executor()),
      workers_(std::make_shared<WorkerSlots>(
          WorkerSlots::Limits{.max_in_progress = options_.max_workers,
                              .max_threads = options_.worker_threads,
                              .max_waiting = options_.waiting_workers},
          options_.report)) {}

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
  connection_budget_ = ConnectionBudget(options_);
  return {};
}

void Server::Impl::Accept() {
  if (PauseAcceptAtConnectionBudget()) return;
  acceptor_.async_accept(net::make_strand(ioc_),
                         [self = shared_from_this()](error_code ec, tcp::socket socket) {
                           self->OnAccept(ec, std::move(socket));
                         });
}

void Server::Impl::OnAccept(error_code ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) return RetryAcceptLater(ec);
  accept_backoff_.Reset();
  accept_failures_.Succeed();
  std::make_shared<Session>(std::move(socket), shared_from_this())->Start();
  Accept();
}

// Out of descriptors or memory, accept fails at once for as long as the shortage lasts: waiting
// before the next try keeps the loop from spinning, and the connections already open (and the
// health check, once there is room) are served meanwhile.
void Server::Impl::RetryAcceptLater(const error_code& ec) {
  std::chrono::milliseconds delay = accept_backoff_.Next();
  if (accept_failures_.Fail()) {
    Report(Severity::kError,
           utils::Sprintf(
               "accept tcp %s: %s; retrying after pauses growing up to %v", address_, ErrorText(ec),
               utils::Duration{kAcceptBackoffMax.count() * utils::Duration::kMillisecond}));
  }
  {
    std::lock_guard lock(mu_);
    accept_wait_ = AcceptWait::kBackingOff;
  }
  accept_timer_.expires_after(delay);
  accept_timer_.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec && self->EndAcceptWait(AcceptWait::kBackingOff)) self->Accept();
  });
}

bool Server::Impl::EndAcceptWait(AcceptWait wait) {
  std::lock_guard lock(mu_);
  if (accept_wait_ != wait || shutting_down_) return false;
  accept_wait_ = AcceptWait::kNone;
  return true;
}

// At the budget the accept loop pauses. Once a new connection waits to be accepted, the
// connection waiting longest for a request is closed to make room, as a busy server closes its
// idle kept-alive connections: a client that opens connections and leaves them silent cannot
// keep the health check out. When every connection has a request in progress, the new one
// waits until one ends.
bool Server::Impl::PauseAcceptAtConnectionBudget() {
  size_t open = 0;
  {
    std::lock_guard lock(mu_);
    open = sessions_.size();
    if (open >= connection_budget_) accept_wait_ = AcceptWait::kForRoom;
  }
  if (open < connection_budget_) {
    // Closing connections make room one at a time while the queue drains: the episode ends
    // only once well below the budget.
    if (open <= connection_budget_ - connection_budget_ / 4) {
      at_connection_budget_.Succeed();
      making_room_.Succeed();
    }
    return false;
  }
  acceptor_.async_wait(tcp::acceptor::wait_read,
                       [self = shared_from_this()](error_code ec) { self->MakeRoom(ec); });
  return true;
}

void Server::Impl::MakeRoom(error_code ec) {
  if (ec) return;  // the listener closed, or the loop resumed
  std::shared_ptr<Session> to_close;
  size_t open = 0;
  {
    std::lock_guard lock(mu_);
    if (accept_wait_ != AcceptWait::kForRoom || shutting_down_) return;
    to_close = TakeLongestIdle();
    open = sessions_.size();
  }
  if (to_close) return to_close->CloseToMakeRoom();
  if (at_connection_budget_.Fail()) ReportAtBudget(open, "new connections wait");
}

void Server::Impl::ClosingToMakeRoom() {
  if (!making_room_.Fail()) return;
  size_t open = 0;
  {
    std::lock_guard lock(mu_);
    open = sessions_.size();
  }
  ReportAtBudget(open, "closing the longest idle ones to make room");
}

void Server::Impl::ReportAtBudget(size_t open, std::string_view what) const {
  Report(Severity::kWarn,
         utils::Sprintf("%d connections open, as many as the open-file limit leaves room for "
                        "(%d descriptors kept for the rest): %s",
                        open, options_.descriptor_reserve, what));
}

std::shared_ptr<Session> Server::Impl::TakeLongestIdle() {
  while (!idle_.empty()) {
    Session* raw = idle_.front();
    idle_.pop_front();
    Connection& connection = sessions_.at(raw);
    connection.idle.reset();
    if (auto session = connection.session.lock()) return session;
  }
  return nullptr;
}

// A step that throws (out of memory while accepting, say) loses its connection; the thread goes
// on serving the others.
void Server::Impl::RunIoThread() {
  for (;;) {
    try {
      ioc_.run();
      return;
    } catch (const std::exception& e) {
      if (io_failures_.Fail()) Report(Severity::kError, utils::Sprintf("http: %s", e.what()));
    }
  }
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
      threads_.emplace_back([this] { RunIoThread(); });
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
    for (auto& [raw, connection] : sessions_) {
      if (auto session = connection.session.lock()) open.push_back(std::move(session));
    }
  }
  cv_.notify_all();
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    error_code ignored;
    self->acceptor_.close(ignored);
    self->accept_timer_.cancel();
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
  workers_->Stop();
  // Nothing runs the context any more: its queued handlers, and the connections they hold, go.
  ioc_.shutdown();
}

void Server::Impl::Add(const std::shared_ptr<Session>& session) {
  std::lock_guard lock(mu_);
  sessions_.emplace(session.get(), Connection{session, std::nullopt});
}

void Server::Impl::SetIdle(Session* session, bool idle) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(session);
  if (it == sessions_.end() || it->second.idle.has_value() == idle) return;
  if (idle) {
    it->second.idle = idle_.insert(idle_.end(), session);
  } else {
    idle_.erase(*it->second.idle);
    it->second.idle.reset();
  }
}

// A closed connection gives its descriptor back: an accept loop waiting for room, or backing off
// after running out of descriptors, tries again now.
void Server::Impl::Remove(Session* session) {
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(session);
    if (it != sessions_.end()) {
      if (it->second.idle) idle_.erase(*it->second.idle);
      sessions_.erase(it);
    }
  }
  cv_.notify_all();
  ResumeAccept();
}

void Server::Impl::ResumeAccept() {
  {
    std::lock_guard lock(mu_);
    if (accept_wait_ == AcceptWait::kNone || shutting_down_) return;
    accept_wait_ = AcceptWait::kNone;
  }
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    // Neither an accept nor another wait is pending in either pause: cancelling ends the
    // listener's wait for a new connection, or the back-off.
    error_code ignored;
    self->acceptor_.cancel(ignored);
    self->accept_timer_.cancel();
    self->Accept();
  });
}

bool Server::Impl::ShuttingDown() {
  std::lock_guard lock(mu_);
  return shutting_down_;
}

void Server::Impl::Report(Severity severity, const std::string& line) const {
  if (options_.report) options_.report(severity, line);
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
