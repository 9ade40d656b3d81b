// The engine's list of running containers: decoding and the label names taken from it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "metrics/container_list.h"
#include "pkg/utils/utf8.h"

namespace {

// The same reply fed in pieces cut where the engine's chunks or the socket's reads may cut it.
utils::Result<std::vector<metrics::ContainerSummary>> DecodeInPieces(std::string_view body,
                                                                     size_t piece) {
  metrics::ContainerListReader reader;
  for (size_t at = 0; at < body.size(); at += piece) {
    if (utils::Error err = reader.Feed(body.substr(at, piece))) return err;
  }
  return reader.Finish();
}

std::string IdsOf(const utils::Result<std::vector<metrics::ContainerSummary>>& list) {
  if (!list) return "error: " + list.error().message();
  std::string ids;
  for (const metrics::ContainerSummary& summary : *list) ids += summary.ID + "\n";
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body = fuzz::AsText(data, size);
  auto list = metrics::DecodeContainerList(body);
  const size_t piece = size == 0 ? 1 : 1 + data[0] % 7;
  FUZZ_CHECK(IdsOf(DecodeInPieces(body, piece)) == IdsOf(list));
  if (!list) {
    FUZZ_CHECK(!list.error().message().empty());
    return 0;
  }
  for (const metrics::ContainerSummary& summary : *list) {
    // Both become label values. The name loses its first byte, which the engine always writes
    // as "/"; after any other first byte the name may be cut inside a character, and the
    // library then refuses the container's samples.
    FUZZ_CHECK(utils::IsValidUtf8(summary.ID));
    FUZZ_CHECK(utils::IsValidUtf8(summary.FirstName));
    if (summary.FirstName.starts_with('/')) {
      FUZZ_CHECK(utils::IsValidUtf8(metrics::ContainerName(summary)));
    }
  }
  return 0;
}
