#include "metrics/api_source.h"

#include "metrics/container_inspect.h"
#include "metrics/container_list.h"
#include "metrics/container_stats.h"
#include "metrics/engine/api_version.h"
#include "metrics/engine/requests.h"
#include "pkg/utils/format.h"

namespace metrics {

namespace {

// "Error <what> <id>: <err>", the line of a container whose request (`request_failed`) or reply
// failed.
SourceError Failure(std::string_view what, std::string_view id, const utils::Error& err,
                    bool request_failed) {
  return {utils::Error(utils::Sprintf("Error %s %s: %v", what, id, err)), request_failed};
}

constexpr std::string_view kGettingStats = "getting stats for container";
constexpr std::string_view kDecodingStats = "decoding stats for container";

}  // namespace

template <class T>
SourceResult<T> ApiSource::Read(const engine::ApiRequest& request, const Reading& reading,
                                std::string_view id, SourceDeadline deadline,
                                utils::Result<T> (*decode)(std::string_view body)) {
  utils::Result<std::string> body =
      client_->Get(request.path, request.query, deadline, reading.body_limit);
  if (!body) return Failure(reading.requesting, id, body.error(), true);
  utils::Result<T> value = decode(*body);
  if (!value) return Failure(reading.decoding, id, value.error(), false);
  return std::move(*value);
}

ApiSource::ApiSource(std::unique_ptr<engine::EngineClient> client) : client_(std::move(client)) {}

utils::Result<std::vector<ContainerSummary>> ApiSource::List(ListScope scope,
                                                             const ListMembers& members,
                                                             SourceDeadline deadline) {
  const engine::ApiRequest request = engine::ContainerListRequest(scope == ListScope::kAll);
  // The list is read as it arrives: its memory is then the summaries', not its text's.
  ContainerListReader reader(members);
  const engine::BodySink sink = [&reader](std::string_view bytes) { return reader.Feed(bytes); };
  if (utils::Error err =
          client_->GetInto(request.path, request.query, deadline, kMaxListReplyBytes, sink)) {
    return err;
  }
  return reader.Finish();
}

SampleRequest ApiSource::RequestFor(OneShotStats mode) const {
  const engine::EngineKind kind = client_->Kind();
  return {UseOneShot(mode, kind, client_->SettledApiVersion()), HostCpuTimeOf(kind)};
}

SourceResult<ContainerCounters> ApiSource::CountersFrom(utils::Result<std::string> body,
                                                        std::string_view id) {
  if (!body) return Failure(kGettingStats, id, body.error(), true);
  utils::Result<ContainerCounters> counters = DecodeContainerStats(*body);
  if (!counters) return Failure(kDecodingStats, id, counters.error(), false);
  // An answer that holds no sample fails as a request does, with its own line.
  if (IsEmptyStatsReply(*counters)) {
    return Failure(kGettingStats, id, utils::Error(kEmptyStatsReply), false);
  }
  counters->source = ApiSourceOf(client_->Kind());
  return std::move(*counters);
}

SourceResult<ContainerCounters> ApiSource::Counters(const ContainerSummary& container,
                                                    const SampleRequest& request,
                                                    SourceDeadline deadline) {
  const engine::ApiRequest stats = engine::ContainerStatsRequest(container.ID, request.one_shot);
  return CountersFrom(client_->Get(stats.path, stats.query, deadline, kMaxStatsReplyBytes),
                      container.ID);
}

std::vector<SourceResult<ContainerCounters>> ApiSource::CountersOfMany(
    std::span<const ContainerSummary* const> containers, const SampleRequest& request,
    SourceDeadline deadline) {
  std::vector<engine::ApiRequest> requests;
  requests.reserve(containers.size());
  for (const ContainerSummary* container : containers) {
    requests.push_back(engine::ContainerStatsRequest(container->ID, request.one_shot));
  }
  std::vector<utils::Result<std::string>> bodies =
      client_->GetPipelined(requests, deadline, kMaxStatsReplyBytes);
  std::vector<SourceResult<ContainerCounters>> counters;
  counters.reserve(containers.size());
  for (size_t i = 0; i < containers.size(); ++i) {
    counters.push_back(CountersFrom(std::move(bodies[i]), containers[i]->ID));
  }
  return counters;
}

SourceResult<ContainerDetails> ApiSource::Details(const ContainerSummary& container,
                                                  SourceDeadline deadline) {
  static constexpr Reading kInspect{"inspecting container", "decoding inspect reply of container",
                                    kMaxInspectReplyBytes};
  return Read(engine::ContainerInspectRequest(container.ID), kInspect, container.ID, deadline,
              DecodeContainerInspect);
}

bool UseOneShot(OneShotStats mode, engine::EngineKind kind, std::string_view api_version) {
  switch (mode) {
    case OneShotStats::kOff:
      return false;
    case OneShotStats::kOn:
      return true;
    case OneShotStats::kAuto:
      return kind == engine::EngineKind::kDocker && !api_version.empty() &&
             engine::CompareApiVersions(api_version, "1.41") >= 0;
  }
  return false;
}

HostCpuTime HostCpuTimeOf(engine::EngineKind kind) {
  return kind == engine::EngineKind::kPodman ? HostCpuTime::kNonIdle : HostCpuTime::kAll;
}

Sources ApiSourceOf(engine::EngineKind kind) {
  return kind == engine::EngineKind::kPodman ? kPodmanApi : kDockerApi;
}

// Quiet engines send nothing for hours; a stream without a byte for this long is asked again
// (from the last event counted), which also finds a connection that died without a word.
constexpr std::chrono::minutes kEventStreamIdle{5};

utils::Error ApiSource::WatchEvents(std::optional<int64_t> since, engine::StreamCancel& cancel,
                                    const std::function<void()>& opened,
                                    const engine::BodySink& sink) {
  const engine::ApiRequest request = engine::ContainerEventsRequest(since);
  return client_->Stream(request.path, request.query, kEventStreamIdle, cancel, opened, sink);
}

}  // namespace metrics
