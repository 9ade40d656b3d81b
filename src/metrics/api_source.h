// The engine's API as a source: the list, one stats request per container and sample, and the
// inspect request for the details, decoded from the engine's JSON replies.
#pragma once

#include <memory>
#include <string_view>

#include "metrics/engine/client.h"
#include "metrics/engine/requests.h"
#include "metrics/stats_source.h"

namespace metrics {

class ApiSource : public StatsSource {
 public:
  explicit ApiSource(std::unique_ptr<engine::EngineClient> client);

  utils::Result<std::vector<ContainerSummary>> List(ListScope scope, const ListMembers& members,
                                                    SourceDeadline deadline) override;
  SampleRequest RequestFor(OneShotStats mode) const override;
  SourceResult<ContainerCounters> Counters(const ContainerSummary& container,
                                           const SampleRequest& request,
                                           SourceDeadline deadline) override;
  // The stats requests all at once on one connection (GetPipelined).
  std::vector<SourceResult<ContainerCounters>> CountersOfMany(
      std::span<const ContainerSummary* const> containers, const SampleRequest& request,
      SourceDeadline deadline) override;
  SourceResult<ContainerDetails> Details(const ContainerSummary& container,
                                         SourceDeadline deadline) override;
  engine::EngineKind Kind() const override { return client_->Kind(); }
  void SetMaxIdle(size_t n) override { client_->SetMaxIdleConnections(n); }
  utils::Error WatchEvents(std::optional<int64_t> since, engine::StreamCancel& cancel,
                           const std::function<void()>& opened,
                           const engine::BodySink& sink) override;

  // The client, shared by all passes; safe for concurrent use.
  engine::EngineClient& Client() { return *client_; }

 private:
  // How one container's request is read: what its log lines say it was doing, when the request
  // or its reply failed, and the reply's bound.
  struct Reading {
    std::string_view requesting;
    std::string_view decoding;
    size_t body_limit;
  };
  // The reply to `request` for container `id`, decoded by `decode`.
  template <class T>
  SourceResult<T> Read(const engine::ApiRequest& request, const Reading& reading,
                       std::string_view id, SourceDeadline deadline,
                       utils::Result<T> (*decode)(std::string_view body));

  // The counters decoded from the reply `body` to container `id`'s stats request.
  SourceResult<ContainerCounters> CountersFrom(utils::Result<std::string> body,
                                               std::string_view id);

  const std::unique_ptr<engine::EngineClient> client_;
};

// Whether a pass asks for one-shot answers, under `mode`, of an engine of `kind` speaking
// `api_version` ("" while unknown).
bool UseOneShot(OneShotStats mode, engine::EngineKind kind, std::string_view api_version);
// What an engine of `kind` counts as the host's CPU time.
HostCpuTime HostCpuTimeOf(engine::EngineKind kind);
// The source whose counters an engine of `kind` sends.
Sources ApiSourceOf(engine::EngineKind kind);

}  // namespace metrics
