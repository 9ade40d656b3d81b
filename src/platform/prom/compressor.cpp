#include "platform/prom/compressor.h"

#include <zlib.h>
#include <zstd.h>

#include "pkg/utils/format.h"

namespace prom {
namespace {

constexpr size_t kOutputChunk = 16 * 1024;
constexpr int kGzipWindowBits = 15 + 16;  // the largest window, with a gzip wrapper
constexpr int kZlibMemLevel = 8;
constexpr int kZstdLevel = 1;

class GzipCompressor : public Compressor {
 public:
  ~GzipCompressor() override {
    if (initialized_) deflateEnd(&stream_);
  }

  utils::Error Init() {
    int rc = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits,
                          kZlibMemLevel, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return utils::Error(utils::Sprintf("gzip: cannot start a stream (%d)", rc));
    initialized_ = true;
    return {};
  }

  utils::Error Write(std::string_view data, std::string& out) override {
    return Deflate(data, Z_NO_FLUSH, out);
  }
  utils::Error Finish(std::string& out) override { return Deflate({}, Z_FINISH, out); }

 private:
  utils::Error Deflate(std::string_view data, int flush, std::string& out) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream_.avail_in = static_cast<uInt>(data.size());
    char chunk[kOutputChunk];
    for (;;) {
      stream_.next_out = reinterpret_cast<Bytef*>(chunk);
      stream_.avail_out = sizeof chunk;
      int rc = deflate(&stream_, flush);
      if (rc == Z_STREAM_ERROR) return utils::Error("gzip: stream error");
      out.append(chunk, sizeof chunk - stream_.avail_out);
      bool done = flush == Z_FINISH ? rc == Z_STREAM_END : stream_.avail_in == 0;
      if (done && stream_.avail_out != 0) return {};
    }
  }

  z_stream stream_{};
  bool initialized_ = false;
};

class ZstdCompressor : public Compressor {
 public:
  ZstdCompressor() : context_(ZSTD_createCCtx()) {}
  ~ZstdCompressor() override { ZSTD_freeCCtx(context_); }

  utils::Error Init() {
    if (context_ == nullptr) return utils::Error("zstd: cannot make a context");
    if (size_t rc = ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, kZstdLevel);
        ZSTD_isError(rc)) {
      return ErrorOf(rc);
    }
    return {};
  }

  utils::Error Write(std::string_view data, std::string& out) override {
    return Compress(data, ZSTD_e_continue, out);
  }
  utils::Error Finish(std::string& out) override { return Compress({}, ZSTD_e_end, out); }

 private:
  static utils::Error ErrorOf(size_t rc) {
    return utils::Error(utils::Sprintf("zstd: %s", ZSTD_getErrorName(rc)));
  }

  utils::Error Compress(std::string_view data, ZSTD_EndDirective mode, std::string& out) {
    ZSTD_inBuffer input{data.data(), data.size(), 0};
    char chunk[kOutputChunk];
    for (;;) {
      ZSTD_outBuffer output{chunk, sizeof chunk, 0};
      size_t remaining = ZSTD_compressStream2(context_, &output, &input, mode);
      if (ZSTD_isError(remaining)) return ErrorOf(remaining);
      out.append(chunk, output.pos);
      bool done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
      if (done) return {};
    }
  }

  ZSTD_CCtx* context_;
};

template <class T>
utils::Result<std::unique_ptr<Compressor>> Started() {
  auto compressor = std::make_unique<T>();
  if (utils::Error err = compressor->Init()) return err;
  return std::unique_ptr<Compressor>(std::move(compressor));
}

}  // namespace

utils::Result<std::unique_ptr<Compressor>> NewCompressor(Coding coding) {
  switch (coding) {
    case Coding::kGzip:
      return Started<GzipCompressor>();
    case Coding::kZstd:
      return Started<ZstdCompressor>();
    case Coding::kIdentity:
      break;
  }
  return std::unique_ptr<Compressor>();
}

}  // namespace prom
