// The server's life cycle: its I/O context and threads, the open connections, the listener and
// the worker slots, from ListenAndServe to the stop. Connections (session.h) reach it through a
// shared pointer, and the listener and the slots through the interfaces it hands out.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/utils/mutex.h"
#include "platform/http/episode.h"
#include "platform/http/listener.h"
#include "platform/http/reply_budget.h"
#include "platform/http/server.h"
#include "platform/http/worker_slots.h"

namespace http {

class Session;

// The server's I/O context, which can drop the handlers still queued once its threads have
// stopped. Each of those holds the server, or a connection that holds it: left queued, they and
// the context that owns them would keep each other alive after the server is gone.
class IoContext : public boost::asio::io_context {
 public:
  using boost::asio::io_context::shutdown;
};

class Server::Impl : public std::enable_shared_from_this<Server::Impl> {
 public:
  Impl(std::string address, Router router, Options options);

  Outcome ListenAndServe();
  utils::Error Shutdown(std::chrono::steady_clock::time_point deadline);
  void StopThreads();

  // The open connections: each registers itself while it lives, and says when it starts or
  // stops waiting for a request (the one waiting longest is the first to make room).
  void Add(const std::shared_ptr<Session>& session);
  void Remove(Session* session);
  void SetIdle(Session* session, bool idle);
  bool ShuttingDown();

  Listener& listener() { return *listener_; }
  WorkerSlots& workers() { return *workers_; }
  ReplyBudget& replies() { return replies_; }
  unsigned short port() const { return listener_->port(); }

  IoContext ioc_;
  const Router router_;
  const Options options_;

 private:
  void RunIoThread();
  // Starts the I/O threads; an error when the system gives none.
  utils::Error StartIoThreads() EXCLUDES(mu_);
  size_t OpenConnections();
  // Asks the connection waiting longest for a request to close, or else one whose reply has
  // made no progress, either quiet for kQuietAtConnectionCap.
  Listener::Room MakeRoom();
  void Report(Severity severity, const std::string& line) const;

  // Keeps the I/O threads running while a worker holds the only pending step of a connection.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      ioc_.get_executor()};
  const std::shared_ptr<Listener> listener_;
  const std::shared_ptr<WorkerSlots> workers_;
  ReplyBudget replies_;
  Episode io_failures_;  // any I/O thread

  // Guards the fields below: I/O threads, worker threads, serve and stop callers.
  utils::Mutex mu_;
  utils::CondVar cv_;  // shutting down, or a connection closed
  // I/O threads; started by ListenAndServe, joined by StopThreads.
  std::vector<std::thread> threads_ GUARDED_BY(mu_);
  struct Idle {
    Session* session;
    std::chrono::steady_clock::time_point since;
  };
  struct Connection {
    std::weak_ptr<Session> session;
    std::optional<std::list<Idle>::iterator> idle;  // its place in idle_, while idle
  };
  std::map<Session*, Connection> sessions_ GUARDED_BY(mu_);
  // Connections waiting for a request, the longest waiting first.
  std::list<Idle> idle_ GUARDED_BY(mu_);
  bool shutting_down_ GUARDED_BY(mu_) = false;
};

}  // namespace http
