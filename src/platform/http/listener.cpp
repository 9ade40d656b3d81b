#include "platform/http/listener.h"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cstdlib>

#include "pkg/utils/duration.h"
#include "pkg/utils/format.h"
#include "platform/http/client_limits.h"
#include "platform/http/error_text.h"

namespace http {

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
size_t ConnectionBudget(const ServerOptions& options) {
  if (options.max_connections > 0) return options.max_connections;
  return std::min(DescriptorBudget(options.descriptor_reserve), kMostConnections);
}

}  // namespace

Listener::Listener(net::io_context& ioc, std::string address, const ServerOptions& options,
                   Connections connections)
    : ioc_(ioc),
      address_(std::move(address)),
      options_(options),
      connections_(std::move(connections)),
      acceptor_(net::make_strand(ioc)),
      timer_(acceptor_.get_executor()) {}

utils::Error Listener::Listen() {
  auto split = SplitHostPort(address_);
  if (!split) return split.error();
  auto fail = [this](std::string_view op, const error_code& ec) {
    return utils::Error(utils::Sprintf("listen tcp %s: %s: %s", address_, op, ErrorText(ec)));
  };
  error_code ec;
  tcp::endpoint endpoint;
  if (split->host.empty()) {
    // No host: every address, IPv4 ones included, on one IPv6 socket.
    unsigned long port = std::strtoul(split->port.c_str(), nullptr, 10);
    endpoint = tcp::endpoint(tcp::v6(), static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(ioc_);
    auto results = resolver.resolve(split->host, split->port, tcp::resolver::passive, ec);
    if (ec || results.empty()) return fail("lookup", ec);
    endpoint = results.begin()->endpoint();
  }
  acceptor_.open(endpoint.protocol(), ec);
  if (ec) return fail("socket", ec);
  acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (split->host.empty()) acceptor_.set_option(net::ip::v6_only(false), ec);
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
  budget_ = ConnectionBudget(options_);
  return {};
}

void Listener::Start() { Accept(); }

void Listener::Close() {
  {
    utils::MutexLock lock(mu_);
    closed_ = true;
  }
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    error_code ignored;
    self->acceptor_.close(ignored);
    self->timer_.cancel();
  });
}

void Listener::Accept() {
  if (PauseAtBudget()) return;
  acceptor_.async_accept(net::make_strand(ioc_),
                         [self = shared_from_this()](error_code ec, tcp::socket socket) {
                           self->OnAccept(ec, std::move(socket));
                         });
}

void Listener::OnAccept(error_code ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) return RetryLater(ec);
  backoff_.Reset();
  accept_failures_.Succeed();
  connections_.serve(std::move(socket));
  Accept();
}

// Out of descriptors or memory, accept fails at once for as long as the shortage lasts: waiting
// before the next try keeps the loop from spinning, and the connections already open (and the
// health check, once there is room) are served meanwhile.
void Listener::RetryLater(const error_code& ec) {
  std::chrono::milliseconds delay = backoff_.Next();
  if (accept_failures_.Fail()) {
    Report(Severity::kError,
           utils::Sprintf(
               "accept tcp %s: %s; retrying after pauses growing up to %v", address_, ErrorText(ec),
               utils::Duration{kAcceptBackoffMax.count() * utils::Duration::kMillisecond}));
  }
  BeginWait(Wait::kBackingOff);
  timer_.expires_after(delay);
  timer_.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec && self->EndWait(Wait::kBackingOff)) self->Accept();
  });
}

void Listener::BeginWait(Wait wait) {
  utils::MutexLock lock(mu_);
  wait_ = wait;
}

bool Listener::EndWait(Wait wait) {
  utils::MutexLock lock(mu_);
  if (wait_ != wait || closed_) return false;
  wait_ = Wait::kNone;
  return true;
}

// At the budget the accept loop pauses. Once a new connection waits to be accepted, the
// connection waiting longest for a request is closed to make room, as a busy server closes its
// idle kept-alive connections: a client that opens connections and leaves them silent cannot
// keep the health check out. When every connection has a request in progress, the new one
// waits until one ends.
bool Listener::PauseAtBudget() {
  size_t open = connections_.count();
  if (open < budget_) {
    // Closing connections make room one at a time while the queue drains: the episode ends
    // only once well below the budget.
    if (open <= budget_ - budget_ / 4) {
      at_budget_.Succeed();
      making_room_.Succeed();
    }
    return false;
  }
  BeginWait(Wait::kForRoom);
  // A connection that closed before the wait began found nothing to resume: look once more.
  if (connections_.count() < budget_ && EndWait(Wait::kForRoom)) return false;
  acceptor_.async_wait(tcp::acceptor::wait_read,
                       [self = shared_from_this()](error_code ec) { self->MakeRoom(ec); });
  return true;
}

void Listener::MakeRoom(error_code ec) {
  if (ec) return;  // the listener closed, or the loop resumed
  {
    utils::MutexLock lock(mu_);
    if (wait_ != Wait::kForRoom || closed_) return;
  }
  Room room = connections_.make_room();
  if (room == Room::kMade) return;
  if (room == Room::kNone && at_budget_.Fail()) {
    ReportAtBudget(connections_.count(), "new connections wait");
  }
  // A reply that stalls later makes room then; a connection that closes meanwhile resumes the
  // loop, which cancels this timer.
  timer_.expires_after(kRoomPoll);
  timer_.async_wait([self = shared_from_this()](error_code ec) { self->MakeRoom(ec); });
}

void Listener::ClosingToMakeRoom() {
  if (making_room_.Fail()) {
    ReportAtBudget(connections_.count(),
                   "closing the longest idle ones to make room, or "
                   "those whose reply makes no progress");
  }
}

void Listener::ReportAtBudget(size_t open, std::string_view what) const {
  Report(Severity::kWarn,
         utils::Sprintf("%d connections open, as many as the open-file limit leaves room for "
                        "(%d descriptors kept for the rest): %s",
                        open, options_.descriptor_reserve, what));
}

void Listener::Resume() {
  {
    utils::MutexLock lock(mu_);
    if (wait_ == Wait::kNone || closed_) return;
    wait_ = Wait::kNone;
  }
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    // Neither an accept nor another wait is pending in either pause: cancelling ends the
    // listener's wait for a new connection, or the back-off.
    error_code ignored;
    self->acceptor_.cancel(ignored);
    self->timer_.cancel();
    self->Accept();
  });
}

void Listener::Report(Severity severity, const std::string& line) const {
  if (options_.report) options_.report(severity, line);
}

}  // namespace http
