#include "tools/engine-sim/simulator.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "pkg/utils/format.h"
#include "tools/engine-sim/engine.h"

namespace enginesim {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Protocol = asio::generic::stream_protocol;
using ErrorCode = boost::system::error_code;

// Limits on what a client may send: the engine API requests carry no body worth the name.
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kBodyLimit = 1024 * 1024;
constexpr std::size_t kWatchBytes = 4096;
constexpr std::size_t kUnixPathMax = sizeof(sockaddr_un::sun_path) - 1;
// The event lines one chunk of an event stream carries at most (about).
constexpr std::size_t kEventChunkBytes = 64 * 1024;

// Copies everything into owned strings, since the parser holding the request is replaced before
// the next read. A header sent twice gives two entries.
RecordedRequest ToRecorded(const http::request<http::string_body>& req) {
  RecordedRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  for (const auto& field : req) {
    r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  r.body = req.body();
  return r;
}

// One client connection: reads requests one after another and writes what the engine says.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Protocol::socket socket, Engine& engine)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        stray_timer_(socket_.get_executor()),
        engine_(engine) {}

  void Start() { ReadRequest(); }
  void Close() {
    EndStats(true);
    if (event_stream_ >= 0) engine_.CloseEventStream(std::exchange(event_stream_, -1));
    ErrorCode ignored;
    timer_.cancel();
    stray_timer_.cancel();
    socket_.shutdown(Protocol::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  void ReadRequest() {
    // A parser serves one message only, so each request gets a new one and its limits are set
    // again. buffer_ is kept, as it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(ErrorCode ec) {
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof) {
      return Close();
    }
    // Other read errors, such as malformed input or an exceeded limit, are answered with the
    // engine's bad-request bytes instead of a silent close.
    if (ec) return Perform(Action{Action::Kind::kWrite, Engine::BadRequestBytes(), true, {}});
    const http::request<http::string_body>& req = parser_->get();
    Perform(engine_.Handle(ToRecorded(req), req.keep_alive()));
  }

  void Perform(Action action) {
    // Set before any waiting, so that a close during the delay is reported as an abandoned stats
    // request.
    stats_open_ = action.stats;
    if (action.delay.count() <= 0) return Act(std::move(action));
    pending_ = std::move(action);
    delay_over_ = false;
    timer_.expires_after(pending_.delay);
    // The timer does not act itself. It raises delay_over_ and cancels the watching read, whose
    // handler then calls Act. That way no read is outstanding when Act starts the next one, and
    // buffer_ never has two users.
    timer_.async_wait([self = shared_from_this()](ErrorCode ec) {
      // An error here means the timer was cancelled by Close, so there is nothing left to answer.
      if (ec) return;
      self->delay_over_ = true;
      ErrorCode ignored;
      self->socket_.cancel(ignored);  // ends the watch, which then acts
    });
    WatchPeerDuringDelay();
  }

  // Like a real engine, notices a client that goes away while its answer is delayed: the request
  // ends there. Bytes sent meanwhile are kept for the next request.
  void WatchPeerDuringDelay() {
    // Caps what a peer can pile up during the delay: once 64 KiB are waiting unread, the
    // connection is closed.
    if (buffer_.size() >= kHeaderLimit) return Close();
    socket_.async_read_some(buffer_.prepare(kWatchBytes),
                            [self = shared_from_this()](ErrorCode ec, std::size_t n) {
                              // Committed before any check, because a read may have completed with
                              // data just as the timer fired; those bytes belong to the next
                              // request.
                              self->buffer_.commit(n);
                              if (self->delay_over_) {
                                // After the delay, operation_aborted is the expected result of the
                                // timer's cancel, and success means the read finished first. Both
                                // lead to the answer; another error means the connection failed.
                                if (ec && ec != asio::error::operation_aborted)
                                  return self->Close();
                                return self->Act(std::move(self->pending_));
                              }
                              if (ec) return self->Close();
                              self->WatchPeerDuringDelay();
                            });
  }

  // The end of the stats request in progress, if any: answered, or `abandoned` by a close.
  void EndStats(bool abandoned) {
    if (!stats_open_) return;
    // Cleared before the engine is told, so a later Close cannot count the same request again.
    stats_open_ = false;
    engine_.EndStats(abandoned);
  }

  void Act(Action action) {
    if (writing_) {
      // Stray bytes are being written: the answer follows them.
      after_stray_ = std::move(action);
      return;
    }
    switch (action.kind) {
      case Action::Kind::kClose:
        return Close();
      case Action::Kind::kHang:
        return WaitForPeerToClose();
      case Action::Kind::kFlood:
        return Flood(std::move(action));
      case Action::Kind::kEvents:
        return StreamEvents(std::move(action));
      case Action::Kind::kWrite:
        break;
    }
    out_ = std::move(action.bytes);
    const bool close_after = action.close_after;
    if (!action.stray.empty() && !close_after) SendStrayLater(std::move(action));
    writing_ = true;
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this(), close_after](ErrorCode ec, std::size_t) {
                        self->writing_ = false;
                        if (!ec) self->EndStats(false);
                        if (ec || close_after) return self->Close();
                        self->ReadRequest();
                      });
  }

  // Writes the stray bytes of `action` once its delay has passed, between two answers: the
  // reading of the next request goes on meanwhile.
  void SendStrayLater(Action action) {
    stray_ = std::move(action.stray);
    stray_timer_.expires_after(action.stray_after);
    stray_timer_.async_wait([self = shared_from_this()](ErrorCode ec) {
      if (!ec) self->WriteStray();
    });
  }

  void WriteStray() {
    if (writing_) {
      // An answer is being written: the stray bytes follow it.
      stray_timer_.expires_after(std::chrono::milliseconds(1));
      stray_timer_.async_wait([self = shared_from_this()](ErrorCode ec) {
        if (!ec) self->WriteStray();
      });
      return;
    }
    writing_ = true;
    asio::async_write(socket_, asio::buffer(stray_),
                      [self = shared_from_this()](ErrorCode, std::size_t) {
                        self->writing_ = false;
                        if (!self->after_stray_) return;
                        Action next = std::move(*self->after_stray_);
                        self->after_stray_.reset();
                        self->Act(std::move(next));
                      });
  }

  // Writes the head of `action`, then its filler until its byte count is reached or the peer
  // goes away; then closes.
  void Flood(Action action) {
    out_ = std::move(action.bytes);
    filler_ = std::move(action.filler);
    flood_left_ = action.flood_bytes;
    endless_ = action.flood_bytes == 0;
    hold_after_flood_ = action.hold_after_flood;
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](ErrorCode ec, std::size_t) {
                        if (ec) return self->Close();
                        self->WriteFiller();
                      });
  }

  void WriteFiller() {
    if (!endless_ && flood_left_ == 0) return hold_after_flood_ ? WaitForPeerToClose() : Close();
    std::size_t n =
        endless_ ? filler_.size() : std::min<std::uint64_t>(filler_.size(), flood_left_);
    flood_left_ -= endless_ ? 0 : n;
    asio::async_write(socket_, asio::buffer(filler_.data(), n),
                      [self = shared_from_this()](ErrorCode ec, std::size_t) {
                        if (ec) return self->Close();
                        self->WriteFiller();
                      });
  }

  // Writes the head of the events answer, then every event line from the action's position on,
  // one chunk per write, as they come; ends when the peer closes or the streams are cut.
  void StreamEvents(Action action) {
    events_at_ = action.events_from;
    std::weak_ptr<Session> weak = weak_from_this();
    auto executor = socket_.get_executor();
    event_stream_ = engine_.OpenEventStream([weak, executor] {
      asio::post(executor, [weak] {
        if (auto self = weak.lock()) self->PumpEvents();
      });
    });
    WriteEventBytes(std::move(action.bytes));
    WaitForPeerToClose();
  }

  // Writes `bytes`, then the events that came meanwhile.
  void WriteEventBytes(std::string bytes) {
    out_ = std::move(bytes);
    event_writing_ = true;
    asio::async_write(socket_, asio::buffer(out_),
                      [self = shared_from_this()](ErrorCode ec, std::size_t) {
                        self->event_writing_ = false;
                        if (ec) return self->Close();
                        self->PumpEvents();
                      });
  }

  void PumpEvents() {
    if (event_writing_ || event_stream_ < 0) return;
    std::string lines;
    bool cut = false;
    events_at_ = engine_.ReadEvents(event_stream_, events_at_, kEventChunkBytes, lines, cut);
    if (cut) return Close();
    if (lines.empty()) return;  // the next event wakes the stream
    char size[16];
    auto hex = std::to_chars(size, size + sizeof size, lines.size(), 16);
    WriteEventBytes(std::string(size, hex.ptr) + "\r\n" + lines + "\r\n");
  }

  // Swallows whatever the peer sends until it gives up and closes.
  void WaitForPeerToClose() {
    // Reading is how the close is noticed: it arrives as a read error. There is no time limit, so
    // the client decides when this ends.
    socket_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this()](ErrorCode ec, std::size_t) {
                              if (ec) return self->Close();
                              self->WaitForPeerToClose();
                            });
  }

  Protocol::socket socket_;
  asio::steady_timer timer_;
  asio::steady_timer stray_timer_;
  Engine& engine_;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string out_;
  std::string filler_;            // what a flood repeats
  std::uint64_t flood_left_ = 0;  // filler bytes a flood has still to write
  bool endless_ = false;          // the flood goes on until the peer closes
  bool hold_after_flood_ = false;
  std::array<char, 4096> drain_{};
  Action pending_;                     // the answer waiting for its delay
  bool delay_over_ = false;            // the delay of pending_ has passed
  bool stats_open_ = false;            // a stats request is being answered
  std::string stray_;                  // unasked bytes waiting for their time
  bool writing_ = false;               // an answer or stray bytes are being written
  std::optional<Action> after_stray_;  // an answer waiting for stray bytes to be written
  int event_stream_ = -1;        // the engine's id of the event stream this connection carries
  std::uint64_t events_at_ = 0;  // the event log position of the next line to write
  bool event_writing_ = false;   // an event stream's write is in flight
};

// Turns off Nagle's algorithm, so a small answer is not held back waiting for an acknowledgement.
void SetNoDelay(Protocol::socket& socket) {
  int one = 1;
  // Fails harmlessly on a Unix socket.
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// lstat does not follow links, so a symbolic link to a socket gives false, as do a regular file
// and a missing path.
bool IsSocketFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

// Owns the engine, the listening socket, the I/O thread and the list of sessions. Listen starts
// the thread and Stop ends it.
class Simulator::Impl {
 public:
  explicit Impl(Options options) : engine(std::move(options)), acceptor_(io_) {}
  ~Impl() { Stop(); }

  // Each step runs only if those before it succeeded, so ec keeps the first failure. On failure no
  // thread is started, and Stop copes with that through joinable.
  utils::Error Listen(const Protocol::endpoint& endpoint, bool tcp) {
    ErrorCode ec;
    acceptor_.open(endpoint.protocol(), ec);
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
    if (!ec && tcp) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return utils::Error(utils::Sprintf("listen: %s", ec.message()));
    tcp_ = tcp;
    if (tcp) {
      // With port 0 the system picks one, so the real number is read back from the socket. It is
      // stored in network order: bytes 1f 90 mean 8080. An IPv6 address has its port at the same
      // offset, so copying the leading part is enough.
      const Protocol::endpoint local = acceptor_.local_endpoint();
      sockaddr_in addr{};
      std::memcpy(&addr, local.data(), std::min(sizeof addr, std::size_t(local.size())));
      port_ = ntohs(addr.sin_port);
    }
    // Must precede the thread, because run returns at once when no work is queued.
    Accept();
    thread_ = std::thread([this] { io_.run(); });
    return {};
  }

  void Stop() {
    if (stopped_) return;
    stopped_ = true;
    // Makes run return without delivering the remaining handlers. They stay queued and keep their
    // sessions alive, so the weak pointers below can still be locked and the sockets closed.
    io_.stop();
    if (thread_.joinable()) thread_.join();
    // The I/O thread has ended: nothing else touches the sessions now.
    ErrorCode ignored;
    acceptor_.close(ignored);
    for (auto& weak : sessions_) {
      if (auto session = weak.lock()) session->Close();
    }
    sessions_.clear();
    // The path is set only after a successful Listen, so a failed start removes no file here.
    if (!socket_path.empty()) ::unlink(socket_path.c_str());
  }

  int port() const { return port_; }

  // Declared before io_ so that it is destroyed after it: destroying io_ drops queued handlers and
  // with them sessions that refer to the engine.
  Engine engine;
  std::string host;
  std::string socket_path;  // empty on TCP

 private:
  void Accept() {
    acceptor_.async_accept([this](ErrorCode ec, Protocol::socket socket) {
      // The acceptor was closed, so the chain of accepts ends. After another error no session
      // starts, but accepting goes on.
      if (ec == asio::error::operation_aborted) return;
      if (!ec) StartSession(std::move(socket));
      Accept();
    });
  }

  void StartSession(Protocol::socket socket) {
    if (tcp_) SetNoDelay(socket);
    engine.CountConnection();
    auto session = std::make_shared<Session>(std::move(socket), engine);
    // Drops entries of finished sessions at each new connection, so the list does not grow with
    // every connection ever made.
    std::erase_if(sessions_, [](const std::weak_ptr<Session>& w) { return w.expired(); });
    sessions_.push_back(session);
    // The read begun here takes over ownership; the local pointer ends with this function.
    session->Start();
  }

  asio::io_context io_;
  asio::basic_socket_acceptor<Protocol> acceptor_;
  std::thread thread_;
  std::vector<std::weak_ptr<Session>> sessions_;  // touched by the I/O thread, then by Stop
  bool tcp_ = false;
  int port_ = 0;
  bool stopped_ = false;
};

utils::Result<std::unique_ptr<Simulator>> Simulator::StartUnix(std::string socket_path,
                                                               Options options) {
  // Checked first because the endpoint constructor throws on a path that is too long.
  if (socket_path.empty() || socket_path.size() > kUnixPathMax) {
    return utils::Error(utils::Sprintf("unix socket path %q is too long or empty", socket_path));
  }
  // A socket file left at the path would make bind fail. Other kinds of file are left alone, and
  // bind then reports the error.
  if (IsSocketFile(socket_path)) ::unlink(socket_path.c_str());
  auto impl = std::make_unique<Impl>(std::move(options));
  const asio::local::stream_protocol::endpoint endpoint(socket_path);
  if (utils::Error err = impl->Listen(Protocol::endpoint(endpoint), false)) return err;
  impl->socket_path = std::move(socket_path);
  return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

utils::Result<std::unique_ptr<Simulator>> Simulator::StartTcp(std::string host, Options options,
                                                              int port) {
  ErrorCode ec;
  // Parses a literal address and resolves no names, so "localhost" is refused.
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) return utils::Error(utils::Sprintf("bad listen address %q: %s", host, ec.message()));
  // Has to come before the cast below, which would turn 65536 into 0.
  if (port < 0 || port > 65535) return utils::Error(utils::Sprintf("bad port %d", port));
  auto impl = std::make_unique<Impl>(std::move(options));
  const asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  if (utils::Error err = impl->Listen(Protocol::endpoint(endpoint), true)) return err;
  impl->host = std::move(host);
  return std::unique_ptr<Simulator>(new Simulator(std::move(impl)));
}

Simulator::Simulator(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as unique_ptr needs that to delete it. Impl's destructor
// calls Stop.
Simulator::~Simulator() = default;

std::string Simulator::DockerHost() const {
  if (!impl_->socket_path.empty()) return "unix://" + impl_->socket_path;
  return utils::Sprintf("tcp://%s:%d", impl_->host, impl_->port());
}

int Simulator::Port() const { return impl_->port(); }
std::vector<Container> Simulator::Containers() const { return impl_->engine.Containers(); }
void Simulator::SetContainers(int n) { impl_->engine.SetContainers(n); }
void Simulator::SetFault(Route route, Fault fault) {
  impl_->engine.SetFault(route, std::move(fault));
}
void Simulator::ClearFaults() { impl_->engine.ClearFaults(); }
int Simulator::Pings() const { return impl_->engine.Pings(); }
int Simulator::ListRequests() const { return impl_->engine.ListRequests(); }
int Simulator::StatsRequests() const { return impl_->engine.StatsRequests(); }
int Simulator::InspectRequests() const { return impl_->engine.InspectRequests(); }
int Simulator::Connections() const { return impl_->engine.Connections(); }
void Simulator::Emit(const ContainerEvent& event) { impl_->engine.Emit(event); }
void Simulator::EmitLine(std::string line) { impl_->engine.EmitLine(std::move(line)); }
void Simulator::EmitBurst(int count, int containers) { impl_->engine.EmitBurst(count, containers); }
void Simulator::CutEventStreams() { impl_->engine.CutEventStreams(); }
int Simulator::EventRequests() const { return impl_->engine.EventRequests(); }
int Simulator::EventStreams() const { return impl_->engine.EventStreams(); }
int Simulator::StatsInFlight() const { return impl_->engine.StatsInFlight(); }
int Simulator::MaxStatsInFlight() const { return impl_->engine.MaxStatsInFlight(); }
int Simulator::StatsAbandoned() const { return impl_->engine.StatsAbandoned(); }
std::vector<std::string> Simulator::RequestLines() const { return impl_->engine.RequestLines(); }
std::vector<RecordedRequest> Simulator::Requests() const { return impl_->engine.Requests(); }
RecordedRequest Simulator::LastRequest() const { return impl_->engine.LastRequest(); }
void Simulator::ResetCounters() { impl_->engine.ResetCounters(); }
void Simulator::Stop() { impl_->Stop(); }

}  // namespace enginesim
