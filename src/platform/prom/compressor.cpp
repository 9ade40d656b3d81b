#include "platform/prom/compressor.h"

#include <libdeflate.h>
#include <zstd.h>

#include <memory>

#include "pkg/utils/format.h"

namespace prom {
namespace {

// Compresses into a buffer of the coding's worst-case size, left uninitialised so that only the
// pages the output reaches become resident, and hands over a copy of exactly the output's size.
template <class Bound, class Encode>
utils::Result<std::string> CompressWith(std::string_view body, Bound bound, Encode encode) {
  size_t capacity = bound(body.size());
  auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
  utils::Result<size_t> size = encode(body, buffer.get(), capacity);
  if (!size) return size.error();
  return std::string(buffer.get(), *size);
}

struct FreeDeflater {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

utils::Result<std::string> Gzip(std::string_view body) {
  std::unique_ptr<libdeflate_compressor, FreeDeflater> deflater(
      libdeflate_alloc_compressor(kGzipLevel));
  if (!deflater) return utils::Error("gzip: cannot make a compressor");
  return CompressWith(
      body, [&](size_t size) { return libdeflate_gzip_compress_bound(deflater.get(), size); },
      [&](std::string_view in, char* out, size_t capacity) -> utils::Result<size_t> {
        size_t size = libdeflate_gzip_compress(deflater.get(), in.data(), in.size(), out, capacity);
        if (size == 0) return utils::Error("gzip: the output does not fit its bound");
        return size;
      });
}

utils::Result<std::string> Zstd(std::string_view body) {
  return CompressWith(body, ZSTD_compressBound,
                      [](std::string_view in, char* out, size_t capacity) -> utils::Result<size_t> {
                        size_t size =
                            ZSTD_compress(out, capacity, in.data(), in.size(), kZstdLevel);
                        if (ZSTD_isError(size))
                          return utils::Error(utils::Sprintf("zstd: %s", ZSTD_getErrorName(size)));
                        return size;
                      });
}

}  // namespace

utils::Result<std::string> Compress(Coding coding, std::string_view body) {
  switch (coding) {
    case Coding::kGzip:
      return Gzip(body);
    case Coding::kZstd:
      return Zstd(body);
    case Coding::kIdentity:
      break;
  }
  return std::string(body);
}

}  // namespace prom
