// The engine's behaviour without the sockets: routes a request, applies the faults, keeps
// the containers and what the tests may ask about, and says what the connection should do.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/engine-sim/containers.h"
#include "tools/engine-sim/events.h"
#include "tools/engine-sim/replies.h"
#include "tools/engine-sim/simulator.h"

namespace enginesim {

// What the connection does with a request.
struct Action {
  enum class Kind {
    kWrite,   // write `bytes`, then keep reading (or close when `close_after`)
    kClose,   // close without writing
    kHang,    // never answer; close when the peer does
    kFlood,   // write `bytes`, then `filler` until `flood_bytes` (0: the peer closes), then close
    kEvents,  // write `bytes` (the head of a chunked answer), then the events from `events_from`
  };
  Kind kind = Kind::kWrite;
  std::string bytes;
  bool close_after = false;
  std::chrono::milliseconds delay{0};
  // A stats request: the connection reports its end through Engine::EndStats.
  bool stats = false;
  // kFlood: what is repeated, how many bytes of it (0: until the peer closes), and whether to
  // wait silently for the peer to close afterwards.
  std::string filler{};
  std::uint64_t flood_bytes = 0;
  bool hold_after_flood = false;
  // kWrite: bytes written unasked `stray_after` after `bytes`, while the connection waits for
  // its next request.
  std::string stray{};
  std::chrono::milliseconds stray_after{0};
  // kEvents: the event log position the stream starts at.
  std::uint64_t events_from = 0;
};

// Compares two dotted versions part by part, numerically; a missing or non-numeric part is 0.
int CompareVersions(std::string_view a, std::string_view b);

class Engine {
 public:
  explicit Engine(Options options);

  // `keep_alive` is false when the client asked to close after this answer.
  Action Handle(RecordedRequest request, bool keep_alive);
  // The answer to bytes that are no HTTP request; the connection closes after it.
  static std::string BadRequestBytes();

  void CountConnection();
  std::vector<Container> Containers() const;
  void SetContainers(int n);
  void SetFault(Route route, Fault fault);
  void ClearFaults();

  int Pings() const;
  int ListRequests() const;
  int StatsRequests() const;
  int InspectRequests() const;
  int Connections() const;
  int StatsInFlight() const;
  int MaxStatsInFlight() const;
  int StatsAbandoned() const;
  // A stats request's answer went out (`abandoned` false) or its connection closed first.
  void EndStats(bool abandoned);
  // Events: see Simulator.
  void Emit(const ContainerEvent& event);
  void EmitLine(std::string line);
  void EmitBurst(int count, int containers);
  void CutEventStreams();
  int EventRequests() const;
  int EventStreams() const;
  // An event stream opens: `wake` is called (from any thread) whenever an event comes or the
  // streams are cut. Gives the stream's id.
  int OpenEventStream(std::function<void()> wake);
  void CloseEventStream(int id);
  // Appends the event lines from `position` on (about `max_bytes`) to `out`; gives the next
  // position. `cut` is set when stream `id` has been cut.
  std::uint64_t ReadEvents(int id, std::uint64_t position, std::size_t max_bytes, std::string& out,
                           bool& cut) const;
  std::vector<std::string> RequestLines() const;
  std::vector<RecordedRequest> Requests() const;
  RecordedRequest LastRequest() const;
  void ResetCounters();

 private:
  struct Target;  // a request target split into route, version and container reference
  struct RoutedFault {
    Route route;
    Fault fault;
  };

  Action Respond(const RecordedRequest& request, const Target& target, bool keep_alive);
  Reply NormalReply(const RecordedRequest& request, const Target& target);
  Action FaultAnswer(const Fault& fault, const RecordedRequest& request, const Target& target,
                     bool keep_alive);
  std::optional<Fault> TakeFault(Route route, std::string_view container_ref);
  std::optional<Reply> VersionRefusal(const Target& target) const;
  Reply PingReply(const RecordedRequest& request) const;
  Reply ListReply();
  Reply StatsReply(const Target& target);
  Reply InspectReply(const Target& target) const;
  Reply NotFoundReply(std::string_view container_ref) const;
  Action EventsAnswer(const RecordedRequest& request, const Target& target);
  // Logs `event` now; the caller holds mu_ and wakes the streams after letting it go.
  void LogEvent(const ContainerEvent& event);
  // The containers' events of a replaced set: the old ones end, the new ones start.
  void LogSetChange(const std::vector<SyntheticContainer>& old_set);
  void WakeEventStreams();
  void ReplaceContainers(int n);  // under mu_
  Reply RouterNotFound() const;
  Reply MethodNotAllowed() const;
  Action Finish(Reply reply, const RecordedRequest& request, bool keep_alive,
                std::chrono::milliseconds delay);
  std::optional<std::size_t> FindContainer(std::string_view ref) const;
  void Record(const RecordedRequest& request);
  int Read(const int& counter) const;  // one of the counters below, under the lock
  const std::string& CurrentDate();

  const Options options_;
  const Style style_;
  const HostTraits host_;
  // A one-shot stats reply leaves out "name" and "id" (an engine announcing API 1.45 or later).
  const bool one_shot_unnamed_;
  // Sample 0 of every container is read at this time; each later one a simulated second after.
  const WallClock::time_point started_ = WallClock::now();

  mutable std::mutex mu_;  // guards everything below; taken by the I/O thread and by tests
  std::vector<SyntheticContainer> containers_;
  std::vector<std::uint64_t> ticks_;  // per container: the sample number of its next stats
  std::unordered_map<std::string, std::size_t> by_ref_;  // id and name (with and without "/")
  std::uint64_t generation_ = 0;
  std::vector<RoutedFault> faults_;
  int pings_ = 0;
  int lists_ = 0;
  int stats_ = 0;
  int inspects_ = 0;
  int connections_ = 0;
  int stats_in_flight_ = 0;
  int max_stats_in_flight_ = 0;
  int stats_abandoned_ = 0;
  std::deque<RecordedRequest> recorded_;
  EventLog events_;
  bool events_watched_ = false;  // an events request has come
  int event_requests_ = 0;
  int next_stream_id_ = 0;
  struct EventStream {
    int id;
    std::function<void()> wake;
    bool cut = false;
  };
  std::vector<EventStream> streams_;
  std::uint64_t reference_id_ = 0x122028;
  std::int64_t date_second_ = -1;
  std::string date_;
};

}  // namespace enginesim
