#include "tools/engine-sim/engine.h"

#include <algorithm>
#include <charconv>

#include "pkg/utils/ascii.h"
#include "pkg/utils/format.h"

namespace enginesim {
namespace {

// Enough history for any test; a long-running simulator keeps only the latest requests.
constexpr std::size_t kRecordedRequestLimit = 4096;

bool IsVersionText(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The value of query parameter `key`, or nullopt.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) {
      return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    }
  }
  return std::nullopt;
}

bool IsTrue(std::optional<std::string_view> v) { return v && (*v == "1" || *v == "true"); }

// The container reference of `/containers/{ref}{suffix}`, a non-empty ref without a slash.
std::optional<std::string_view> ContainerRef(std::string_view path, std::string_view suffix) {
  constexpr std::string_view kContainers = "/containers/";
  if (!path.starts_with(kContainers) || !path.ends_with(suffix) ||
      path.size() <= kContainers.size() + suffix.size()) {
    return std::nullopt;
  }
  std::string_view ref =
      path.substr(kContainers.size(), path.size() - kContainers.size() - suffix.size());
  if (ref.find('/') != std::string_view::npos) return std::nullopt;
  return ref;
}

HostTraits HostOf(const Options& options) {
  HostTraits host;
  host.cgroup = options.cgroup;
  if (options.cpu_percent) host.cpu_rate = CpuRateOfPercent(*options.cpu_percent);
  return host;
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string JsonMessage(std::string_view message) {
  return "{\"message\":" + utils::Quote(message) + "}\n";
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  const auto next_part = [](std::string_view& s) -> std::uint64_t {
    const std::size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    std::uint64_t value = 0;
    auto r = std::from_chars(part.data(), part.data() + part.size(), value);
    return r.ec == std::errc() && r.ptr == part.data() + part.size() ? value : 0;
  };
  while (!a.empty() || !b.empty()) {
    const std::uint64_t x = next_part(a);
    const std::uint64_t y = next_part(b);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (utils::EqualFoldAscii(key, name)) return value;
  }
  return "";
}

struct Engine::Target {
  bool routed = false;     // the path names a route
  bool method_ok = false;  // and the method is one it serves
  Route route = Route::kAny;
  std::string version;  // from a "/vX.Y" prefix, empty without one
  std::string container_ref;
  bool one_shot = false;
  std::optional<std::int64_t> since_ns;  // events: "since"

  static Target Parse(std::string_view method, std::string_view target) {
    Target t;
    const std::size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    const std::string_view query =
        q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    if (path.starts_with("/v")) {
      const std::string_view segment = path.substr(2, path.find('/', 2) - 2);
      if (IsVersionText(segment)) {
        t.version = std::string(segment);
        path.remove_prefix(2 + segment.size());
      }
    }
    const bool get = method == "GET";
    if (path == "/_ping") {
      t.Set(Route::kPing, get || method == "HEAD");
    } else if (path == "/containers/json") {
      t.Set(Route::kList, get);
    } else if (auto ref = ContainerRef(path, "/stats")) {
      t.Set(Route::kStats, get);
      t.container_ref = std::string(*ref);
      t.one_shot = IsTrue(QueryValue(query, "one-shot")) &&
                   (t.version.empty() || CompareVersions(t.version, "1.41") >= 0);
    } else if (path == "/events") {
      t.Set(Route::kEvents, get);
      if (auto since = QueryValue(query, "since")) t.since_ns = ParseSince(*since);
    } else if (auto ref = ContainerRef(path, "/json")) {
      t.Set(Route::kInspect, get);
      t.container_ref = std::string(*ref);
    }
    return t;
  }

 private:
  void Set(Route r, bool ok) {
    routed = true;
    route = r;
    method_ok = ok;
  }
};

Engine::Engine(Options options)
    : options_(std::move(options)),
      style_(options_.podman_style ? Style::kPodman : Style::kDocker),
      host_(HostOf(options_)),
      one_shot_unnamed_(CompareVersions(options_.api_version, "1.45") >= 0) {
  SetContainers(options_.containers);
}

Action Engine::Handle(RecordedRequest request, bool keep_alive) {
  std::lock_guard lock(mu_);
  Record(request);
  const Target target = Target::Parse(request.method, request.target);
  Action action = Respond(request, target, keep_alive);
  if (target.routed && target.method_ok && target.route == Route::kStats) {
    action.stats = true;
    max_stats_in_flight_ = std::max(max_stats_in_flight_, ++stats_in_flight_);
  }
  return action;
}

void Engine::EndStats(bool abandoned) {
  std::lock_guard lock(mu_);
  --stats_in_flight_;
  if (abandoned) ++stats_abandoned_;
}

Action Engine::Respond(const RecordedRequest& request, const Target& target, bool keep_alive) {
  if (!target.routed) return Finish(RouterNotFound(), request, keep_alive, {});
  if (!target.method_ok) {
    // Docker's router answers a method it does not serve like an unknown path.
    return Finish(style_ == Style::kDocker ? RouterNotFound() : MethodNotAllowed(), request,
                  keep_alive, {});
  }
  switch (target.route) {
    case Route::kPing:
      ++pings_;
      break;
    case Route::kList:
      ++lists_;
      break;
    case Route::kStats:
      ++stats_;
      break;
    case Route::kInspect:
      ++inspects_;
      break;
    case Route::kEvents:
      ++event_requests_;
      events_watched_ = true;
      break;
    case Route::kAny:
      break;
  }
  std::optional<Fault> fault = TakeFault(target.route, target.container_ref);
  if (fault && fault->kind != Fault::Kind::kNormal) {
    return FaultAnswer(*fault, request, target, keep_alive);
  }
  if (target.route == Route::kEvents) return EventsAnswer(request, target);
  std::chrono::milliseconds delay = fault ? fault->delay : std::chrono::milliseconds(0);
  if (target.route == Route::kStats) delay += options_.stats_delay;
  return Finish(NormalReply(request, target), request, keep_alive, delay);
}

Reply Engine::NormalReply(const RecordedRequest& request, const Target& target) {
  if (std::optional<Reply> refusal = VersionRefusal(target)) return *std::move(refusal);
  switch (target.route) {
    case Route::kPing:
      return PingReply(request);
    case Route::kList:
      return ListReply();
    case Route::kStats:
      return StatsReply(target);
    case Route::kInspect:
      return InspectReply(target);
    case Route::kEvents:
    case Route::kAny:
      break;
  }
  return RouterNotFound();
}

Action Engine::FaultAnswer(const Fault& fault, const RecordedRequest& request, const Target& target,
                           bool keep_alive) {
  using Kind = Fault::Kind;
  switch (fault.kind) {
    case Kind::kStatus: {
      Reply r{ReplyKind::kApiStatus, fault.status, fault.body, fault.content_type};
      return Finish(std::move(r), request, keep_alive, fault.delay);
    }
    case Kind::kMalformedJson: {
      Reply r = NormalReply(request, target);
      r.body.resize(r.body.size() / 2);
      return Finish(std::move(r), request, keep_alive, fault.delay);
    }
    case Kind::kEmptyBody: {
      Reply r{style_ == Style::kPodman ? ReplyKind::kApiStream : ReplyKind::kApiJson, 200, ""};
      return Finish(std::move(r), request, keep_alive, fault.delay);
    }
    case Kind::kNotFound: {
      Reply r = target.route == Route::kStats || target.route == Route::kInspect
                    ? NotFoundReply(target.container_ref)
                    : RouterNotFound();
      return Finish(std::move(r), request, keep_alive, fault.delay);
    }
    case Kind::kCloseWithoutAnswer:
      return Action{Action::Kind::kClose, "", true, fault.delay};
    case Kind::kNoAnswer:
      return Action{Action::Kind::kHang, "", false, fault.delay};
    case Kind::kRaw:
      return Action{Action::Kind::kWrite, fault.body, true, fault.delay};
    case Kind::kFlood: {
      Action flood{Action::Kind::kFlood, fault.body, true, fault.delay};
      flood.filler = fault.filler;
      flood.flood_bytes = fault.flood_bytes;
      flood.hold_after_flood = fault.hold_after_flood;
      return flood;
    }
    case Kind::kStray: {
      Action answer = Finish(NormalReply(request, target), request, keep_alive, {});
      answer.stray = answer.bytes;
      answer.stray_after = fault.delay;
      return answer;
    }
    case Kind::kRewrite: {
      Reply r = NormalReply(request, target);
      for (const auto& [from, to] : fault.rewrites)
        r.body = ReplaceAll(std::move(r.body), from, to);
      return Finish(std::move(r), request, keep_alive, {});
    }
    case Kind::kNormal:
      break;
  }
  return Finish(NormalReply(request, target), request, keep_alive, fault.delay);
}

std::optional<Fault> Engine::TakeFault(Route route, std::string_view container_ref) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->route != route && it->route != Route::kAny) continue;
    const std::string& only = it->fault.container_id;
    if (!only.empty()) {
      if (route != Route::kStats && route != Route::kInspect) continue;
      const std::optional<std::size_t> a = FindContainer(container_ref);
      const std::optional<std::size_t> b = FindContainer(only);
      if (only != container_ref && !(a && b && *a == *b)) continue;
    }
    Fault fault = it->fault;
    if (it->fault.count > 0 && --it->fault.count == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

std::optional<Reply> Engine::VersionRefusal(const Target& target) const {
  if (style_ == Style::kPodman || target.version.empty()) return std::nullopt;
  if (CompareVersions(target.version, options_.api_version) > 0) {
    return Reply{ReplyKind::kTooNew, 400,
                 JsonMessage(utils::Sprintf(
                     "client version %s is too new. Maximum supported API version is %s",
                     target.version, options_.api_version))};
  }
  if (CompareVersions(target.version, options_.min_api_version) < 0) {
    return Reply{ReplyKind::kTooOld, 400,
                 utils::Sprintf("client version %s is too old. Minimum supported API version is "
                                "%s, please upgrade your client to a newer version\n",
                                target.version, options_.min_api_version)};
  }
  return std::nullopt;
}

Reply Engine::PingReply(const RecordedRequest& request) const {
  const bool head = request.method == "HEAD";
  return Reply{head ? ReplyKind::kPingHead : ReplyKind::kPingGet, 200, head ? "" : "OK"};
}

Reply Engine::ListReply() {
  Reply r{ReplyKind::kApiJson, 200, ""};
  r.body.reserve(containers_.size() * 700 + 8);
  if (style_ == Style::kPodman) {
    // podman lists by id.
    std::vector<SyntheticContainer> sorted = containers_;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
    AppendListBody(r.body, sorted, style_, WallClock::now());
  } else {
    AppendListBody(r.body, containers_, style_, WallClock::now());
  }
  return r;
}

Reply Engine::StatsReply(const Target& target) {
  const std::optional<std::size_t> index = FindContainer(target.container_ref);
  if (!index) return NotFoundReply(target.container_ref);
  Reply r{style_ == Style::kPodman ? ReplyKind::kApiStream : ReplyKind::kApiJson, 200, ""};
  r.body.reserve(2400);
  const StatsShape shape{style_, options_.interfaces, target.one_shot, one_shot_unnamed_,
                         options_.interface_name_bytes};
  const std::uint64_t tick = ticks_[*index]++;
  AppendStatsBody(r.body, containers_[*index], tick, shape, SampleTime(started_, tick), host_);
  return r;
}

Reply Engine::InspectReply(const Target& target) const {
  const std::optional<std::size_t> index = FindContainer(target.container_ref);
  if (!index) return NotFoundReply(target.container_ref);
  Reply r{ReplyKind::kApiJson, 200, ""};
  AppendInspectBody(r.body, containers_[*index], style_);
  return r;
}

Action Engine::EventsAnswer(const RecordedRequest& request, const Target& target) {
  if (std::optional<Reply> refusal = VersionRefusal(target)) {
    return Finish(*std::move(refusal), request, false, {});
  }
  // The head of a chunked answer whose chunks are the event lines, one write each: the
  // serialized empty answer without its last chunk.
  const ReplyContext context{style_, options_.api_version, CurrentDate(), reference_id_++};
  std::string head = SerializeReply(Reply{ReplyKind::kApiStream, 200, ""}, context);
  constexpr std::string_view kLastChunk = "0\r\n\r\n";
  if (head.ends_with(kLastChunk)) head.resize(head.size() - kLastChunk.size());
  Action action{Action::Kind::kEvents, std::move(head), true, {}};
  action.events_from = events_.PositionSince(target.since_ns);
  return action;
}

void Engine::LogEvent(const ContainerEvent& event) {
  const WallClock::time_point now = WallClock::now();
  events_.Append(EventLine(event, style_, now), UnixNanos(now));
}

void Engine::LogSetChange(const std::vector<SyntheticContainer>& old_set) {
  const auto event = [](std::string action, const SyntheticContainer& c) {
    ContainerEvent e;
    e.action = std::move(action);
    e.id = c.id;
    e.name = c.name.substr(1);
    if (e.action == "die") e.exit_code = 0;
    return e;
  };
  for (const SyntheticContainer& c : old_set) {
    LogEvent(event("die", c));
    LogEvent(event("destroy", c));
  }
  for (const SyntheticContainer& c : containers_) {
    LogEvent(event("create", c));
    LogEvent(event("start", c));
  }
}

void Engine::WakeEventStreams() {
  std::vector<std::function<void()>> wakes;
  {
    std::lock_guard lock(mu_);
    for (const EventStream& stream : streams_) wakes.push_back(stream.wake);
  }
  for (const auto& wake : wakes) wake();
}

void Engine::Emit(const ContainerEvent& event) {
  {
    std::lock_guard lock(mu_);
    LogEvent(event);
  }
  WakeEventStreams();
}

void Engine::EmitLine(std::string line) {
  {
    std::lock_guard lock(mu_);
    events_.Append(std::move(line), UnixNanos(WallClock::now()));
  }
  WakeEventStreams();
}

void Engine::EmitBurst(int count, int containers) {
  {
    std::lock_guard lock(mu_);
    for (int i = 0; i < count; ++i) {
      const int c = containers > 0 ? i % containers : 0;
      const std::string number = std::to_string(c);
      ContainerEvent e;
      e.action = "die";
      e.id = std::string(64 - number.size(), 'b') + number;
      e.name = "burst-" + number;
      e.exit_code = i % 10;
      LogEvent(e);
    }
  }
  WakeEventStreams();
}

void Engine::CutEventStreams() {
  {
    std::lock_guard lock(mu_);
    for (EventStream& stream : streams_) stream.cut = true;
  }
  WakeEventStreams();
}

int Engine::OpenEventStream(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  const int id = next_stream_id_++;
  streams_.push_back({id, std::move(wake)});
  return id;
}

void Engine::CloseEventStream(int id) {
  std::lock_guard lock(mu_);
  std::erase_if(streams_, [id](const EventStream& s) { return s.id == id; });
}

std::uint64_t Engine::ReadEvents(int id, std::uint64_t position, std::size_t max_bytes,
                                 std::string& out, bool& cut) const {
  std::lock_guard lock(mu_);
  cut = std::none_of(streams_.begin(), streams_.end(),
                     [id](const EventStream& s) { return s.id == id && !s.cut; });
  return events_.Read(position, max_bytes, out);
}

int Engine::EventRequests() const { return Read(event_requests_); }

int Engine::EventStreams() const {
  std::lock_guard lock(mu_);
  return int(streams_.size());
}

Reply Engine::NotFoundReply(std::string_view container_ref) const {
  // podman sends its 404 for an unknown id with an empty body.
  if (style_ == Style::kPodman) return Reply{ReplyKind::kApiJson, 404, ""};
  return Reply{ReplyKind::kApiJson, 404,
               JsonMessage(utils::Sprintf("No such container: %s", container_ref))};
}

Reply Engine::RouterNotFound() const {
  if (style_ == Style::kPodman) {
    return Reply{ReplyKind::kRouterError, 404, "Not Found\n", "text/plain; charset=utf-8"};
  }
  return Reply{ReplyKind::kRouterError, 404, JsonMessage("page not found"), "application/json"};
}

Reply Engine::MethodNotAllowed() const {
  return Reply{ReplyKind::kRouterError, 405, "Method Not Allowed\n", "text/plain; charset=utf-8"};
}

Action Engine::Finish(Reply reply, const RecordedRequest& request, bool keep_alive,
                      std::chrono::milliseconds delay) {
  reply.head = request.method == "HEAD";
  reply.close = !keep_alive;
  const ReplyContext context{style_, options_.api_version, CurrentDate(), reference_id_++};
  // close_after_answer closes without saying so: the reply still offers keep-alive.
  const bool close_after = !keep_alive || options_.close_after_answer;
  return Action{Action::Kind::kWrite, SerializeReply(reply, context), close_after, delay};
}

std::string Engine::BadRequestBytes() {
  return "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Connection: close\r\n\r\n400 Bad Request";
}

std::optional<std::size_t> Engine::FindContainer(std::string_view ref) const {
  auto it = by_ref_.find(std::string(ref));
  if (it == by_ref_.end()) return std::nullopt;
  return it->second;
}

void Engine::Record(const RecordedRequest& request) {
  if (recorded_.size() == kRecordedRequestLimit) recorded_.pop_front();
  recorded_.push_back(request);
}

const std::string& Engine::CurrentDate() {
  const auto now = WallClock::now();
  const std::int64_t second = WallClock::to_time_t(now);
  if (second != date_second_) {
    date_second_ = second;
    date_ = HttpDate(now);
  }
  return date_;
}

void Engine::CountConnection() {
  std::lock_guard lock(mu_);
  ++connections_;
}

std::vector<Container> Engine::Containers() const {
  std::lock_guard lock(mu_);
  std::vector<Container> out;
  out.reserve(containers_.size());
  for (const auto& c : containers_) out.push_back({c.id, c.name});
  if (style_ == Style::kPodman) {
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  }
  return out;
}

void Engine::SetContainers(int n) {
  {
    std::lock_guard lock(mu_);
    std::vector<SyntheticContainer> old_set = std::move(containers_);
    ReplaceContainers(n);
    // Nobody reads the events of an engine no stream has asked about.
    if (!events_watched_) return;
    LogSetChange(old_set);
  }
  WakeEventStreams();
}

void Engine::ReplaceContainers(int n) {
  containers_ = MakeContainers(n, generation_++);
  for (SyntheticContainer& c : containers_) {
    if (c.name.size() < options_.name_bytes) c.name.resize(options_.name_bytes, 'x');
  }
  ticks_.assign(containers_.size(), 1);
  by_ref_.clear();
  for (std::size_t i = 0; i < containers_.size(); ++i) {
    const std::string& name = containers_[i].name;
    by_ref_[containers_[i].id] = i;
    by_ref_[name] = i;
    by_ref_[name.substr(1)] = i;
  }
}

void Engine::SetFault(Route route, Fault fault) {
  if (fault.count == 0) return;  // applies to no request at all
  std::lock_guard lock(mu_);
  faults_.push_back({route, std::move(fault)});
}

void Engine::ClearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

int Engine::Pings() const { return Read(pings_); }
int Engine::ListRequests() const { return Read(lists_); }
int Engine::StatsRequests() const { return Read(stats_); }
int Engine::InspectRequests() const { return Read(inspects_); }
int Engine::Connections() const { return Read(connections_); }
int Engine::StatsInFlight() const { return Read(stats_in_flight_); }
int Engine::MaxStatsInFlight() const { return Read(max_stats_in_flight_); }
int Engine::StatsAbandoned() const { return Read(stats_abandoned_); }

int Engine::Read(const int& counter) const {
  std::lock_guard lock(mu_);
  return counter;
}

std::vector<std::string> Engine::RequestLines() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(recorded_.size());
  for (const auto& r : recorded_) out.push_back(r.method + " " + r.target);
  return out;
}

std::vector<RecordedRequest> Engine::Requests() const {
  std::lock_guard lock(mu_);
  return {recorded_.begin(), recorded_.end()};
}

RecordedRequest Engine::LastRequest() const {
  std::lock_guard lock(mu_);
  return recorded_.empty() ? RecordedRequest{} : recorded_.back();
}

void Engine::ResetCounters() {
  std::lock_guard lock(mu_);
  pings_ = lists_ = stats_ = inspects_ = connections_ = stats_abandoned_ = event_requests_ = 0;
  max_stats_in_flight_ = stats_in_flight_;
  recorded_.clear();
}

}  // namespace enginesim
