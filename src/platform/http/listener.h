// The listening socket and its accept loop: binding the listen address, accepting connections
// up to the budget the open-file limit leaves (less a reserve for the rest of the process),
// making room at the budget by closing the connection that has waited longest for a request,
// and backing off while accept itself fails. Each kind of trouble is reported once per run.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/utils/mutex.h"
#include "pkg/utils/result.h"
#include "platform/http/backoff.h"
#include "platform/http/episode.h"
#include "platform/http/server_options.h"

namespace http {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // What asking the open connections to make room did: one closes; none is quiet long enough
  // yet, but one waits for a request or for its client to read; or every one has a request in
  // progress.
  enum class Room { kMade, kLater, kNone };
  // What the listener needs of the open connections: `serve` is called on the accept strand,
  // the others there and on the threads of closing connections.
  struct Connections {
    std::function<void(boost::asio::ip::tcp::socket)> serve;  // a connection just accepted
    std::function<size_t()> count;                            // connections open now
    // Asks the connection waiting longest for a request to close, or else one whose reply has
    // made no progress for a while.
    std::function<Room()> make_room;
  };

  Listener(boost::asio::io_context& ioc, std::string address, const ServerOptions& options,
           Connections connections);

  // Binds and listens on the address ("host:port"); the errors read as Go's net package
  // writes them ("listen tcp ADDRESS: bind: ...").
  utils::Error Listen();
  // Starts the accept loop; the connections are served on the context's threads.
  void Start();
  // Stops accepting for good: the loop ends and the socket closes.
  void Close();
  // A connection closed, or one asked to make room had a request begun after all: a loop
  // paused at the budget or backing off looks again now.
  void Resume();
  // A connection asked to make room is closing: reported once per run.
  void ClosingToMakeRoom();

  // The bound port once listening (for listen addresses with port 0), else 0.
  unsigned short port() const { return port_.load(); }

 private:
  void Accept();
  void OnAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
  void RetryLater(const boost::system::error_code& ec);
  // What the accept loop is waiting for, if anything: a connection to close (at the connection
  // budget), or its back-off timer (after a failed accept). A closing connection ends either.
  enum class Wait { kNone, kForRoom, kBackingOff };
  void BeginWait(Wait wait) EXCLUDES(mu_);
  // Clears `wait` if it is still the current one; false when something else ended it first.
  bool EndWait(Wait wait) EXCLUDES(mu_);
  // Whether the open connections have reached the budget; if so the loop pauses, and makes
  // room once a new connection waits to be accepted. Called on the accept strand.
  bool PauseAtBudget();
  // A connection waits to be accepted while the loop is paused at the budget: closes the
  // connection waiting longest for a request, or one whose reply is stalled; while there is
  // neither, looks again every kRoomPoll.
  void MakeRoom(boost::system::error_code ec);
  void ReportAtBudget(size_t open, std::string_view what) const;
  void Report(Severity severity, const std::string& line) const;

  boost::asio::io_context& ioc_;
  const std::string address_;
  const ServerOptions& options_;  // the server's, which outlives the listener's work
  const Connections connections_;
  std::atomic<unsigned short> port_{0};

  // The socket and its retry timer live on one strand: the accept loop, its back-off and its
  // resumption run there one at a time.
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer timer_;
  Backoff backoff_{kAcceptBackoffFirst, kAcceptBackoffMax};  // accept strand
  Episode accept_failures_;                                  // accept strand
  Episode at_budget_;                                        // accept strand
  Episode making_room_;                                      // any thread
  size_t budget_ = SIZE_MAX;                                 // set by Listen before the loop starts

  utils::Mutex mu_;  // guards the fields below: the accept strand, and closing connections
  Wait wait_ GUARDED_BY(mu_) = Wait::kNone;
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace http
