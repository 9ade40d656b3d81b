// Bounds on what the engine puts into the exposition: the length of every label value (the
// container's ID and name, its interfaces' names, its image and copied engine labels) and the
// number of interfaces of one container. Real engines stay far below them (Linux interface names
// have at most 15 bytes, Docker IDs 64, Kubernetes names 253); a container beyond them is left out
// of the pass, so that a broken or hostile engine cannot make a reply of hundreds of megabytes or
// millions of samples.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "metrics/container_figures.h"
#include "metrics/container_summary.h"
#include "pkg/utils/result.h"

namespace metrics {

inline constexpr size_t kMaxLabelValueBytes = 4096;
inline constexpr size_t kMaxInterfaces = 1024;

// Why `container` of the list cannot be exported (an ID or name beyond the bound), or no error.
utils::Error SummaryBeyondBounds(const ContainerSummary& container);
// Why `record` cannot be exported (too many interfaces, an interface name, the image or a copied
// engine label's value beyond the bound), or no error.
utils::Error RecordBeyondBounds(const ContainerMetrics& record);

// `id` as log lines name a container: cut to the label bound, so that a line stays short.
std::string_view LoggedContainerId(std::string_view id);

// The line "Error exporting container ID: …" for the plain error log.
std::string ContainerLeftOutLine(std::string_view id, const utils::Error& why);

}  // namespace metrics
