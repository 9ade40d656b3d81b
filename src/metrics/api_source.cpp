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
                                                             SourceDeadline deadline) {
  const engine::ApiRequest request = engine::ContainerListRequest(scope == ListScope::kAll);
  utils::Result<std::string> body =
      client_->Get(request.path, request.query, deadline, kMaxListReplyBytes);
  if (!body) return body.error();
  return DecodeContainerList(std::move(*body));
}

SampleRequest ApiSource::RequestFor(OneShotStats mode) const {
  const engine::EngineKind kind = client_->Kind();
  return {UseOneShot(mode, kind, client_->SettledApiVersion()), HostCpuTimeOf(kind)};
}

SourceResult<ContainerCounters> ApiSource::Counters(const ContainerSummary& container,
                                                    const SampleRequest& request,
                                                    SourceDeadline deadline) {
  static constexpr Reading kStats{"getting stats for container", "decoding stats for container",
                                  kMaxStatsReplyBytes};
  SourceResult<ContainerCounters> counters =
      Read(engine::ContainerStatsRequest(container.ID, request.one_shot), kStats, container.ID,
           deadline, DecodeContainerStats);
  if (!counters) return counters;
  // An answer that holds no sample fails as a request does, with its own line.
  if (IsEmptyStatsReply(*counters)) {
    return Failure(kStats.requesting, container.ID, utils::Error(kEmptyStatsReply), false);
  }
  (*counters).source = ApiSourceOf(client_->Kind());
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

}  // namespace metrics
