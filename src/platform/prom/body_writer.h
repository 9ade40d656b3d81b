#pragma once

#include <memory>
#include <string>

#include "platform/prom/compressor.h"

namespace prom {

// The body of one reply, written front to back in one pass. Encoders append to buffer() and call
// Checkpoint() between families; with a compressor, the buffered text is compressed there once it
// passes a chunk's size, so the uncompressed body never exists whole.
class BodyWriter {
 public:
  // `compressor` may be null (identity). `size_hint` is the expected uncompressed size.
  BodyWriter(std::unique_ptr<Compressor> compressor, size_t size_hint);

  std::string& buffer() { return pending_; }
  void Checkpoint() {
    if (compressor_ && pending_.size() >= kChunkSize) Drain();
  }
  // Ends the body and hands it over. After a compression failure the body is cut off there.
  std::string Finish() &&;

 private:
  static constexpr size_t kChunkSize = 64 * 1024;
  void Drain();

  std::unique_ptr<Compressor> compressor_;
  std::string pending_;  // not yet compressed; the whole body for identity
  std::string body_;     // compressed output
  bool failed_ = false;
};

}  // namespace prom
