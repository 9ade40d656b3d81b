// Decoders for the compressed bodies, to check them against the plain ones.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <gtest/gtest.h>

#include <string>

namespace prom::testing {

inline std::string Gunzip(const std::string& data) {
  z_stream stream{};
  // Window size 15 is the largest, and adding 16 makes zlib accept only a gzip wrapper, so a bare
  // zlib stream fails.
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  // A truncated stream ends the loop too: when no progress is possible inflate returns
  // Z_BUF_ERROR, which the check below reports.
  while (rc == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  // Bytes left over after the gzip trailer count as a failure.
  EXPECT_EQ(stream.avail_in, 0u);
  inflateEnd(&stream);
  return out;
}

inline std::string Unzstd(const std::string& data) {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_inBuffer input{data.data(), data.size(), 0};
  std::string out;
  char chunk[16384];
  // Starting at nonzero makes even empty input enter the loop, where it is reported as truncated;
  // zstd returns 0 once a frame is complete.
  size_t rc = 1;
  while (input.pos < input.size || rc != 0) {
    ZSTD_outBuffer output{chunk, sizeof chunk, 0};
    rc = ZSTD_decompressStream(context, &output, &input);
    if (ZSTD_isError(rc)) {
      ADD_FAILURE() << ZSTD_getErrorName(rc);
      break;
    }
    out.append(chunk, output.pos);
    if (output.pos == 0 && input.pos == input.size && rc != 0) {
      ADD_FAILURE() << "truncated zstd frame";
      break;
    }
  }
  ZSTD_freeDCtx(context);
  return out;
}

}  // namespace prom::testing
