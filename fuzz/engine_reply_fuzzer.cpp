// An engine reply as it arrives on the socket, read in pieces under a small body bound: the
// parse ends or fails cleanly, a successful body stays below its bound, and the body's memory
// never grows past the bound of its status.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "metrics/engine/errors.h"
#include "metrics/engine/reply_parser.h"
#include "reply_pieces.h"

namespace {

namespace http = boost::beast::http;
using metrics::engine::EngineReply;
using metrics::engine::ReplyParser;

constexpr size_t kBodyBound = 4096;
constexpr size_t kSlackBytes = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size and whether the request was HEAD.
  const size_t piece = 1 + data[0] % 64;
  const bool head = data[0] & 0x80;
  std::string_view wire = fuzz::AsText(data + 1, size - 1);
  EngineReply reply;
  ReplyParser parser(reply, head, kBodyBound);
  boost::beast::error_code ec = fuzz::ReadReplyInPieces(parser, wire, piece);
  const bool success = metrics::engine::IsSuccessStatus(reply.status);
  const size_t bound = success ? kBodyBound : metrics::engine::kErrorBodyLimitBytes;
  FUZZ_CHECK(reply.body.size() <= bound);
  FUZZ_CHECK(reply.body.capacity() <= std::max<size_t>(bound + kSlackBytes, 16 * 1024));
  if (parser.is_done() && success) FUZZ_CHECK(reply.body.size() < kBodyBound);
  if (parser.BodyTooLarge()) FUZZ_CHECK(ec == http::error::body_limit);
  return 0;
}
