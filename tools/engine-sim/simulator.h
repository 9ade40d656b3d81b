// A small Docker-compatible container engine for tests, benchmarks and trying the exporter
// on a machine without an engine. It serves the ping, the container list and one-shot
// statistics over HTTP/1.1 (keep-alive, any number of connections) on a Unix socket or on
// loopback TCP, for N synthetic running containers whose counters move between requests the
// way a real engine's do, and the engine's event stream (GET /events, with "since") of what the
// tests make happen to containers. A stats request is always answered with one sample, whatever its
// "stream" parameter says. Replies copy the wire shape of Docker 20.10 or, on request, of
// podman 4.3. Faults (error replies, broken bodies, slow or missing answers, vanished
// containers, raw recorded answers) can be switched on while it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/utils/result.h"
#include "tools/engine-sim/events.h"

namespace enginesim {

struct Options {
  // Number of running containers listed and served.
  int containers = 3;
  // The version announced in "Api-Version"; a request path version above it gets Docker's
  // 400 "too new" reply on every route (not with podman_style). From 1.41 a stats request with
  // "one-shot=1" gets one sample (empty precpu_stats); from 1.45 that reply also lacks "name"
  // and "id", as Docker 26's does.
  std::string api_version = "1.41";
  // A request path version below it gets Docker's 400 "too old" text reply.
  std::string min_api_version = "1.12";
  // Interfaces per container under "networks": 0 (no "networks" member), 1 (eth0), 2, or more
  // (eth0, eth1, ... for Docker's shape; podman sums them into one).
  int interfaces = 1;
  // Container names are padded with "x" to this many bytes, the leading "/" included.
  std::size_t name_bytes = 0;
  // Docker's interface names are padded with "x" to this many bytes.
  std::size_t interface_name_bytes = 0;
  // Replies shaped like podman 4.3: chunked bodies, no Content-Type on stats, empty
  // precpu_stats, a "system_cpu_usage" that counts only the host's non-idle time, memory_stats
  // without "stats", one pseudo-interface "network", 404 with an empty body for an unknown id,
  // no version check.
  bool podman_style = false;
  // Delay before every stats reply (a real Docker daemon takes 1-2 s).
  std::chrono::milliseconds stats_delay{0};
  // Close every connection after its first answer, though the answer offers keep-alive, as an
  // engine or a proxy in front of it may do under HTTP/1.1.
  bool close_after_answer = false;
  // 2: Docker's stats reply on a cgroup v2 host ("online_cpus" without "percpu_usage"; memory
  // "stats" with "anon", "file", ... and no "cache"). Not with podman_style.
  int cgroup = 1;
  // When set, every container uses this percentage of one CPU, exactly: its CPU figure is this
  // number whatever the engine's shape, once the exporter has two samples of it. Samples of a
  // container are one simulated second apart, in their counters and in their "read" times.
  std::optional<double> cpu_percent{};
};

// The routes a fault can be put on.
enum class Route { kPing, kList, kStats, kInspect, kEvents, kAny };

// What to do instead of (or before) the normal answer of a route.
struct Fault {
  enum class Kind {
    kNormal,              // the normal answer (after `delay`)
    kStatus,              // `status` with `body` and `content_type`
    kMalformedJson,       // 200 with a truncated JSON body
    kEmptyBody,           // 200 with an empty body
    kNotFound,            // the engine's 404 for an unknown container
    kCloseWithoutAnswer,  // close the connection without writing anything
    kNoAnswer,            // keep the connection open and never answer
    kRaw,                 // write `body` to the socket as is, then close the connection
    kFlood,    // write `body`, then `filler` over and over, `flood_bytes` in all (0: until the
               // peer closes), then close the connection
    kStray,    // the normal answer, and `delay` later one more copy of it, unasked, on the same
               // connection (kept open)
    kRewrite,  // the normal answer with its body rewritten by `rewrites`
  };
  Kind kind = Kind::kNormal;
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Waited before answering (or before closing, for kCloseWithoutAnswer).
  std::chrono::milliseconds delay{0};
  // For stats and inspect: only the container with this id; empty means every container.
  std::string container_id;
  // How many requests it applies to; -1 means until cleared, 0 none.
  int count = -1;
  // For kFlood.
  std::string filler;
  std::uint64_t flood_bytes = 0;
  bool hold_after_flood = false;  // keep the connection open after the flood, silent
  // For kRewrite: each pair's first text, wherever it stands, made its second, pair by pair.
  std::vector<std::pair<std::string, std::string>> rewrites;

  static Fault Status(int status, std::string body, std::string content_type = "application/json");
  static Fault MalformedJson();
  static Fault EmptyBody();
  static Fault NotFound();
  static Fault CloseWithoutAnswer();
  static Fault NoAnswer();
  static Fault Delay(std::chrono::milliseconds delay);
  static Fault Raw(std::string bytes);
  // A 200 reply whose body never ends (chunked), or says `length` bytes in its Content-Length and
  // sends `sent` of them before closing: for an endless body, a huge announced length and a
  // huge body.
  static Fault EndlessChunkedBody();
  static Fault LongBody(std::uint64_t length, std::uint64_t sent);
  // `head`, then `filler` over and over, `bytes` in all (0: until the peer closes).
  static Fault Flood(std::string head, std::string filler, std::uint64_t bytes = 0);
  // A reply whose framing never ends: after a chunked header, `head` and then `filler`
  // endlessly (a chunk line "1;" and "e": an endless extension).
  static Fault EndlessFraming(std::string head, std::string filler);
  // The normal answer, then `after` later a second copy that nobody asked for.
  static Fault StrayReply(std::chrono::milliseconds after);
  // The normal answer with every `from` in its body replaced by `to`.
  static Fault Rewrite(std::string from, std::string to);
  // A recorded wire answer (status line, headers, body in its transfer coding) from a file.
  static utils::Result<Fault> ReplayFile(const std::string& path);

  // Chainable refinements.
  Fault ForContainer(std::string id) &&;
  Fault Times(int n) &&;
  Fault After(std::chrono::milliseconds d) &&;
  // For kRewrite: then every `from` replaced by `to` as well.
  Fault AndRewrite(std::string from, std::string to) &&;
};

// One request as the simulator received it.
struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  // The first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

struct Container {
  std::string id;    // 64 lower-case hex digits
  std::string name;  // with the engine's leading "/"
};

class Simulator {
 public:
  // Listens on a Unix socket at `socket_path` (an existing socket file is replaced).
  static utils::Result<std::unique_ptr<Simulator>> StartUnix(std::string socket_path,
                                                             Options options = {});
  // Listens on `host` (a loopback address) at a port chosen by the system.
  static utils::Result<std::unique_ptr<Simulator>> StartTcp(std::string host = "127.0.0.1",
                                                            Options options = {}, int port = 0);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // The DOCKER_HOST value that reaches it: "unix:///path" or "tcp://127.0.0.1:PORT".
  std::string DockerHost() const;
  // The TCP port, or 0 on a Unix socket.
  int Port() const;

  // The containers currently listed, in list order.
  std::vector<Container> Containers() const;
  // Replaces the running containers by `n` fresh ones (0 gives an empty list).
  void SetContainers(int n);

  // Events: `event` happens now, and every open stream writes it. Replacing the containers
  // (SetContainers) also tells the old ones' "die" and "destroy" and the new ones' "create" and
  // "start" once an events request has come.
  void Emit(const ContainerEvent& event);
  // A line as it is (ending in "\n" or not), for garbage between events.
  void EmitLine(std::string line);
  // `count` "die" events (exit codes 0 to 9 in turn) spread over `containers` containers
  // "burst-N", all at once.
  void EmitBurst(int count, int containers);
  // Ends every open event stream, as an engine that restarts does; the events stay for "since".
  void CutEventStreams();
  int EventRequests() const;  // GET /events
  int EventStreams() const;   // event streams open now

  // Faults: the first matching fault of a route (in the order set) applies, ahead of the
  // version check; counted ones expire. Unknown paths always get the router's 404.
  void SetFault(Route route, Fault fault);
  void ClearFaults();

  // What it received since start (or since ResetCounters).
  int Pings() const;            // HEAD or GET on /_ping, with or without a version prefix
  int ListRequests() const;     // GET /containers/json
  int StatsRequests() const;    // GET /containers/{id}/stats
  int InspectRequests() const;  // GET /containers/{id}/json
  int Connections() const;      // connections accepted
  // Stats requests received and not yet answered (or closed), the most there were at once,
  // and those whose connection closed before their answer went out.
  int StatsInFlight() const;
  int MaxStatsInFlight() const;
  int StatsAbandoned() const;
  std::vector<std::string> RequestLines() const;  // "METHOD target" in arrival order
  std::vector<RecordedRequest> Requests() const;
  RecordedRequest LastRequest() const;  // empty when none came
  void ResetCounters();

  // Stops listening and closes every connection; also done by the destructor.
  void Stop();

  class Impl;

 private:
  explicit Simulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace enginesim
