#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/utils/result.h"
#include "platform/prom/negotiation.h"

namespace prom {

// A streaming compressor for one reply body.
class Compressor {
 public:
  virtual ~Compressor() = default;
  // Compresses `data`, appending whatever output is ready to `out`.
  virtual utils::Error Write(std::string_view data, std::string& out) = 0;
  // Ends the stream, appending the remaining output to `out`.
  virtual utils::Error Finish(std::string& out) = 0;
};

// A compressor for `coding`: gzip at zlib's default level, zstd at its fastest standard level.
// Identity has none (null).
utils::Result<std::unique_ptr<Compressor>> NewCompressor(Coding coding);

}  // namespace prom
