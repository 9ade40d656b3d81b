#pragma once

#include <string>
#include <string_view>

#include "pkg/utils/result.h"
#include "platform/prom/negotiation.h"

namespace prom {

// ISA-L igzip's level for gzip. Chosen by bench/gzip_bench on a 1,000-container body: level 1 is
// about three times as fast as libdeflate's fastest level and ten times as fast as zlib's
// default level 6, for an output within a percent of either; igzip's higher levels are slower
// and no smaller on this text.
constexpr int kGzipLevel = 1;
// zstd's fastest standard level.
constexpr int kZstdLevel = 1;

// Compresses a whole reply body in one call. Identity gives the body back unchanged.
utils::Result<std::string> Compress(Coding coding, std::string_view body);

}  // namespace prom
