#pragma once

#include <string>
#include <string_view>

#include "pkg/utils/result.h"
#include "platform/prom/negotiation.h"

namespace prom {

// libdeflate's level for gzip. Chosen by bench/prom_bench (BM_Gzip*) on a 1,000-container body:
// level 1 is about ten times as fast as zlib's default level 6 and its output is only a few
// percent larger; from level 2 on the time grows much faster than the size shrinks.
constexpr int kGzipLevel = 1;
// zstd's fastest standard level.
constexpr int kZstdLevel = 1;

// Compresses a whole reply body in one call. Identity gives the body back unchanged.
utils::Result<std::string> Compress(Coding coding, std::string_view body);

}  // namespace prom
