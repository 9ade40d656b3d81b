// Bounds on what the engine puts into the exposition: the length of every label value (the
// container's ID and name, its interfaces' names, its image and copied engine labels) and the
// number of interfaces of one container. Real engines stay far below them (Linux interface names
// have at most 15 bytes, Docker IDs 64, Kubernetes names 253); a container beyond them is left out
// of the pass, so that a broken or hostile engine cannot make a reply of hundreds of megabytes or
// millions of samples. Items within their bounds still multiply (40 containers of 252
// interfaces named with 4,000 bytes made a page of 657 MB), so the label values of a pass's
// series are bounded as a whole too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/container_figures.h"
#include "metrics/container_summary.h"
#include "metrics/family_set.h"
#include "pkg/utils/result.h"
#include "platform/prom/metric.h"

namespace metrics {

inline constexpr size_t kMaxLabelValueBytes = 4096;
inline constexpr size_t kMaxInterfaces = 1024;
// Bytes of label values in all the container series of one pass. The whole page of 1,000
// containers under the packaged configuration is 3.7 MB; a series carries at least a 64-byte
// container ID, so this also bounds a pass to about a million series.
inline constexpr size_t kMaxPassLabelBytes = size_t{64} << 20;

// The label values one pass hands over, counted container by container: a container whose
// series would take the pass beyond its bound is left out whole, and the ones after it that
// still fit are served; the event families' containers count against the same bound. One pass
// of one engine uses one at a time, from one thread.
class PassLabelBudget {
 public:
  explicit PassLabelBudget(size_t bound = kMaxPassLabelBytes) : bound_(bound) {}

  // Hands `record`'s samples to `sink` when they fit; false (nothing sent) when not.
  bool Send(const FamilySet& families, const ContainerMetrics& record, prom::Sink& sink);
  // The same for the samples of the event families.
  bool SendEvents(const FamilySet& families, const ContainerMetrics& record, prom::Sink& sink);
  // The line for the plain error log of a pass that left `left_out` containers out, of the
  // `of` it had.
  std::string LeftOutLine(size_t left_out, size_t of) const;
  size_t left_out() const { return left_out_; }

 private:
  bool Hand(std::vector<prom::ConstMetric>& samples, prom::Sink& sink);

  const size_t bound_;
  size_t used_ = 0;
  size_t left_out_ = 0;
};

// Why `container` of the list cannot be exported (an ID or name beyond the bound), or no error.
utils::Error SummaryBeyondBounds(const ContainerSummary& container);
// Why `record` cannot be exported (its ID or name, too many interfaces, an interface name, the
// image or a copied engine label's value beyond the bound), or no error.
utils::Error RecordBeyondBounds(const ContainerMetrics& record);

// `id` as log lines name a container: cut to the label bound, so that a line stays short.
std::string_view LoggedContainerId(std::string_view id);

// The line "Error exporting container ID: …" for the plain error log.
std::string ContainerLeftOutLine(std::string_view id, const utils::Error& why);

}  // namespace metrics
