// The server's shared state: the listener, the I/O threads, the open connections and the
// workers. Connections (session.h) reach it through a shared pointer.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/backoff.h"
#include "platform/http/episode.h"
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

  void Add(const std::shared_ptr<Session>& session);
  void Remove(Session* session);
  bool ShuttingDown();
  // A connection starts or stops waiting for a request; the one waiting longest is closed first
  // when the budget is reached.
  void SetIdle(Session* session, bool idle);
  // The accept loop, paused for room, looks again (on the accept strand).
  void ResumeAccept();
  // An idle connection is being closed to make room: reported once per run.
  void ClosingToMakeRoom();

  WorkerSlots& workers() { return *workers_; }

  void Report(Severity severity, const std::string& line) const;

  IoContext ioc_;
  const std::string address_;
  const Router router_;
  const Options options_;
  std::atomic<unsigned short> port_{0};
  Episode io_failures_;  // any thread

 private:
  utils::Error Listen();
  void RunIoThread();
  void Accept();
  void OnAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  void RetryAcceptLater(const boost::system::error_code& ec);
  // What the accept loop is waiting for, if anything: a connection to close (at the connection
  // budget), or its back-off timer (after a failed accept). A closing connection ends either.
  enum class AcceptWait { kNone, kForRoom, kBackingOff };
  // Clears `wait` if it is still the current one; false when something else ended it first.
  bool EndAcceptWait(AcceptWait wait);
  // Whether the open connections have reached the number the descriptor limit leaves room for;
  // if so the accept loop pauses until one closes. Called on the accept strand.
  bool PauseAcceptAtConnectionBudget();
  // A connection waits to be accepted while the loop is paused at the budget: closes the
  // connection waiting longest for a request, if any.
  void MakeRoom(boost::system::error_code ec);
  // The connection waiting longest for a request, taken off the idle list; nullptr when none.
  // Called with mu_ held.
  std::shared_ptr<Session> TakeLongestIdle();
  void ReportAtBudget(size_t open, std::string_view what) const;

  // Keeps the I/O threads running while a worker holds the only pending step of a connection.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      ioc_.get_executor()};
  // The listener and its retry timer live on one strand: the accept loop, its back-off and its
  // resumption run there one at a time.
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer accept_timer_;
  Backoff accept_backoff_{kAcceptBackoffFirst, kAcceptBackoffMax};  // accept strand
  Episode accept_failures_;                                         // accept strand
  Episode at_connection_budget_;                                    // accept strand
  Episode making_room_;                                             // any thread
  size_t connection_budget_ = SIZE_MAX;  // set by Listen before the I/O threads start

  const std::shared_ptr<WorkerSlots> workers_;

  std::vector<std::thread>
      threads_;  // I/O threads; started by ListenAndServe, joined by StopThreads

  std::mutex mu_;  // guards the fields below: I/O threads, worker threads, serve and stop callers
  std::condition_variable cv_;
  struct Connection {
    std::weak_ptr<Session> session;
    std::optional<std::list<Session*>::iterator> idle;  // its place in idle_, while idle
  };
  std::map<Session*, Connection> sessions_;
  std::list<Session*> idle_;  // connections waiting for a request, the longest waiting first
  bool shutting_down_ = false;
  AcceptWait accept_wait_ = AcceptWait::kNone;
};

}  // namespace http
