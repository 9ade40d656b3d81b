// Where the collector gets its containers and their counters: a source lists the containers,
// reads one container's counters and its details, and says which engine answers. The collector
// turns what a source gives into figures and samples; it knows neither requests nor replies.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "metrics/collector_config.h"
#include "metrics/container_counters.h"
#include "metrics/container_details.h"
#include "metrics/container_summary.h"
#include "metrics/cpu_figure.h"
#include "metrics/engine/engine_kind.h"
#include "metrics/engine/reply_parser.h"
#include "metrics/engine/stream_cancel.h"
#include "pkg/utils/result.h"

namespace metrics {

// When a source's step must have ended; nothing for no bound but the source's own.
using SourceDeadline = std::optional<std::chrono::steady_clock::time_point>;

// Which containers a list holds.
enum class ListScope {
  kRunning,  // the running ones, whose counters a pass reads
  kAll,      // every one, running or not
};

// How the samples of one pass are read, fixed once per pass.
struct SampleRequest {
  bool one_shot = false;                 // ask the engine for its one-shot answer
  HostCpuTime host = HostCpuTime::kAll;  // what the counters' host CPU time counts
};

// Why a source has nothing for one container.
struct SourceError {
  // The whole line the plain error log gets; none when the source has said it once already.
  utils::Error line;
  // A request failed, which may be the pass's deadline cutting it short: a pass whose deadline
  // has come counts the container as left out by it instead of logging the line.
  bool request_failed = false;
};

// A source's answer about one container: the value, or why there is none.
template <class T>
class SourceResult {
 public:
  SourceResult(T value) : value_(std::move(value)) {}            // NOLINT: implicit by design
  SourceResult(SourceError error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const SourceError& error() const { return error_; }

 private:
  std::optional<T> value_;
  SourceError error_;
};

// A source of containers and counters. Safe for concurrent use: the workers of every pass call
// it at once.
class StatsSource {
 public:
  virtual ~StatsSource() = default;

  // The containers of `scope`, in the engine's order, with the members a pass uses, or the
  // error the list failed with.
  virtual utils::Result<std::vector<ContainerSummary>> List(ListScope scope,
                                                            const ListMembers& members,
                                                            SourceDeadline deadline) = 0;
  // How a pass that starts now reads its samples, under the configured one-shot mode.
  virtual SampleRequest RequestFor(OneShotStats mode) const = 0;
  // One sample of the counters of `container`.
  virtual SourceResult<ContainerCounters> Counters(const ContainerSummary& container,
                                                   const SampleRequest& request,
                                                   SourceDeadline deadline) = 0;
  // One sample of the counters of each of `containers`, in their order: by default one
  // Counters call after another; a source may read them at once.
  virtual std::vector<SourceResult<ContainerCounters>> CountersOfMany(
      std::span<const ContainerSummary* const> containers, const SampleRequest& request,
      SourceDeadline deadline) {
    std::vector<SourceResult<ContainerCounters>> counters;
    counters.reserve(containers.size());
    for (const ContainerSummary* container : containers) {
      counters.push_back(Counters(*container, request, deadline));
    }
    return counters;
  }
  // What the engine tells of `container` beyond the list.
  virtual SourceResult<ContainerDetails> Details(const ContainerSummary& container,
                                                 SourceDeadline deadline) = 0;
  // The engine that answers; kUnknown until the source knows.
  virtual engine::EngineKind Kind() const = 0;
  // Keeps at most `n` connections or descriptors idle between passes.
  virtual void SetMaxIdle(size_t n) = 0;
  // The engine's event stream named container `id`: what the source keeps of it (a PID, a
  // start time) is to be asked again.
  virtual void Changed(const std::string& id) { (void)id; }
  // The engine's container events from `since` (Unix seconds; none: from now on), handed to
  // `sink` as they come, until the stream ends (see engine::EngineClient::Stream, whose
  // `opened` and `cancel` this takes); gives why it ended. A source without an event stream
  // says so at once.
  virtual utils::Error WatchEvents(std::optional<int64_t> since, engine::StreamCancel& cancel,
                                   const std::function<void()>& opened,
                                   const engine::BodySink& sink) {
    (void)since, (void)cancel, (void)opened, (void)sink;
    return utils::Error("the source has no event stream");
  }
};

}  // namespace metrics
