#include "platform/prom/body_writer.h"

#include <algorithm>

namespace prom {
namespace {

// Text exposition compresses to well under a tenth; start the compressed body at that size.
constexpr size_t kCompressionRatioGuess = 10;

}  // namespace

BodyWriter::BodyWriter(std::unique_ptr<Compressor> compressor, size_t size_hint)
    : compressor_(std::move(compressor)) {
  if (compressor_) {
    pending_.reserve(kChunkSize + std::min(size_hint, kChunkSize));
    body_.reserve(size_hint / kCompressionRatioGuess);
  } else {
    pending_.reserve(size_hint);
  }
}

void BodyWriter::Drain() {
  if (!failed_ && compressor_->Write(pending_, body_)) failed_ = true;
  pending_.clear();
}

std::string BodyWriter::Finish() && {
  if (!compressor_) return std::move(pending_);
  Drain();
  if (!failed_ && compressor_->Finish(body_)) failed_ = true;
  return std::move(body_);
}

}  // namespace prom
