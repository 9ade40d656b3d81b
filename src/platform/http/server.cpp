#include "platform/http/server.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "pkg/utils/format.h"
#include "platform/http/client_limits.h"
#include "platform/http/server_impl.h"
#include "platform/http/session.h"

namespace http {

const char kDeadlineExceeded[] = "context deadline exceeded";
const char kAtWorkerCapText[] = "503 Service Unavailable: too many requests in progress";
const char kNoThreadText[] = "503 Service Unavailable: no thread to serve the request";
const char kRepliesHeldText[] =
    "503 Service Unavailable: too many replies waiting for clients to read them";

namespace net = boost::asio;
using tcp = net::ip::tcp;

// The listener's hooks hold the server by a plain pointer: they run on its I/O threads, or on
// the thread of a closing connection, which holds the server itself.
Server::Impl::Impl(std::string address, Router router, Options options)
    : router_(std::move(router)),
      options_(std::move(options)),
      listener_(std::make_shared<Listener>(
          ioc_, std::move(address), options_,
          Listener::Connections{
              .serve =
                  [this](tcp::socket socket) {
                    std::make_shared<Session>(std::move(socket), shared_from_this())->Start();
                  },
              .count = [this] { return OpenConnections(); },
              .make_room = [this] { return MakeRoom(); }})),
      workers_(
          std::make_shared<WorkerSlots>(WorkerSlots::Limits{.max_in_progress = options_.max_workers,
                                                            .max_threads = options_.worker_threads,
                                                            .max_waiting = options_.waiting_workers,
                                                            .idle_time = options_.worker_idle_time},
                                        options_.report)),
      replies_(options_.reply_budget > 0 ? options_.reply_budget : DerivedReplyBudget(),
               options_.report) {}

// A step that throws (out of memory while accepting, say) loses its connection; the thread goes
// on serving the others.
void Server::Impl::RunIoThread() {
  for (;;) {
    try {
      ioc_.run();
      return;
    } catch (const std::exception& e) {
      if (io_failures_.Fail()) Report(Severity::kError, utils::Sprintf("http: %s", e.what()));
    } catch (...) {
      if (io_failures_.Fail()) Report(Severity::kError, "http: unknown exception");
    }
  }
}

Server::Outcome Server::Impl::ListenAndServe() {
  {
    utils::MutexLock lock(mu_);
    if (shutting_down_) return {true, {}};
  }
  if (utils::Error err = listener_->Listen()) return {false, err};
  listener_->Start();
  if (utils::Error err = StartIoThreads()) return {false, err};
  utils::MutexLock lock(mu_);
  while (!shutting_down_) cv_.Wait(mu_);
  return {true, {}};
}

utils::Error Server::Impl::StartIoThreads() {
  utils::MutexLock lock(mu_);
  try {
    for (int i = 0; i < std::max(1, options_.io_threads); ++i) {
      threads_.emplace_back([this] { RunIoThread(); });
    }
  } catch (const std::system_error& e) {
    if (!threads_.empty()) return {};  // fewer threads serve all the same
    return utils::Error(utils::Sprintf("cannot start a thread to serve: %s", e.what()));
  }
  return {};
}

utils::Error Server::Impl::Shutdown(std::chrono::steady_clock::time_point deadline) {
  std::vector<std::shared_ptr<Session>> open;
  {
    utils::MutexLock lock(mu_);
    shutting_down_ = true;
    for (auto& [raw, connection] : sessions_) {
      if (auto session = connection.session.lock()) open.push_back(std::move(session));
    }
  }
  cv_.NotifyAll();
  listener_->Close();
  for (auto& session : open) session->CloseIfIdle();
  open.clear();
  utils::MutexLock lock(mu_);
  bool in_time = true;
  while (in_time && !sessions_.empty()) in_time = cv_.WaitUntil(mu_, deadline);
  if (!sessions_.empty()) return utils::Error(kDeadlineExceeded);
  return {};
}

void Server::Impl::StopThreads() {
  work_.reset();
  ioc_.stop();
  std::vector<std::thread> threads;
  {
    utils::MutexLock lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
  workers_->Stop();
  // Nothing runs the context any more: its queued handlers, and the connections they hold, go.
  ioc_.shutdown();
}

void Server::Impl::Add(const std::shared_ptr<Session>& session) {
  utils::MutexLock lock(mu_);
  sessions_.emplace(session.get(), Connection{session, std::nullopt});
}

void Server::Impl::SetIdle(Session* session, bool idle) {
  utils::MutexLock lock(mu_);
  auto it = sessions_.find(session);
  if (it == sessions_.end() || it->second.idle.has_value() == idle) return;
  if (idle) {
    it->second.idle = idle_.insert(idle_.end(), {session, std::chrono::steady_clock::now()});
  } else {
    idle_.erase(*it->second.idle);
    it->second.idle.reset();
  }
}

// A closed connection gives its descriptor back: an accept loop waiting for room, or backing off
// after running out of descriptors, tries again now.
void Server::Impl::Remove(Session* session) {
  {
    utils::MutexLock lock(mu_);
    auto it = sessions_.find(session);
    if (it != sessions_.end()) {
      if (it->second.idle) idle_.erase(*it->second.idle);
      sessions_.erase(it);
    }
  }
  cv_.NotifyAll();
  listener_->Resume();
}

size_t Server::Impl::OpenConnections() {
  utils::MutexLock lock(mu_);
  return sessions_.size();
}

Listener::Room Server::Impl::MakeRoom() {
  std::shared_ptr<Session> longest;
  bool idle = false;
  {
    utils::MutexLock lock(mu_);
    const auto quiet_since = std::chrono::steady_clock::now() - kQuietAtConnectionCap;
    while (!idle_.empty() && idle_.front().since <= quiet_since && !longest) {
      Session* raw = idle_.front().session;
      idle_.pop_front();
      Connection& connection = sessions_.at(raw);
      connection.idle.reset();
      longest = connection.session.lock();
    }
    idle = !idle_.empty();
  }
  if (longest) {
    longest->CloseToMakeRoom();
    return Listener::Room::kMade;
  }
  if (replies_.DropStalled(kQuietAtConnectionCap)) {
    listener_->ClosingToMakeRoom();
    return Listener::Room::kMade;
  }
  return idle || replies_.Writing() ? Listener::Room::kLater : Listener::Room::kNone;
}

bool Server::Impl::ShuttingDown() {
  utils::MutexLock lock(mu_);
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

unsigned short Server::BoundPort() const { return impl_->port(); }

}  // namespace http
