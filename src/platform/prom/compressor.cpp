#include "platform/prom/compressor.h"

#include <isa-l/igzip_lib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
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

// Room for any body: deflate's stored blocks add five bytes to each 64 KiB, the gzip frame 18
// bytes; a body that still does not fit goes out uncompressed.
size_t GzipBound(size_t size) { return size + size / 1024 + 1024; }

utils::Result<std::string> Gzip(std::string_view body) {
  if (body.size() > std::numeric_limits<uint32_t>::max())
    return utils::Error("gzip: body too large");
  auto stream = std::make_unique<isal_zstream>();
  isal_deflate_init(stream.get());
  constexpr uint32_t kLevelBufferSize = ISAL_DEF_LVL1_DEFAULT;
  auto level_buffer = std::make_unique_for_overwrite<uint8_t[]>(kLevelBufferSize);
  stream->level = kGzipLevel;
  stream->level_buf = level_buffer.get();
  stream->level_buf_size = kLevelBufferSize;
  stream->gzip_flag = IGZIP_GZIP;
  stream->end_of_stream = 1;
  return CompressWith(
      body, GzipBound,
      [&](std::string_view in, char* out, size_t capacity) -> utils::Result<size_t> {
        stream->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
        stream->avail_in = static_cast<uint32_t>(in.size());
        stream->next_out = reinterpret_cast<uint8_t*>(out);
        stream->avail_out = static_cast<uint32_t>(std::min<size_t>(capacity, UINT32_MAX));
        if (int rc = isal_deflate(stream.get()); rc != COMP_OK)
          return utils::Error(utils::Sprintf("gzip: igzip error %d", rc));
        if (stream->internal_state.state != ZSTATE_END)
          return utils::Error("gzip: the output does not fit its bound");
        return size_t{stream->total_out};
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
