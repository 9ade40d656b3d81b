// The framing of a chunked engine reply: the input follows a chunked header, so that all of it
// is chunk lines, extensions, chunk data and trailer, read in pieces. Beyond its bound the
// framing fails the parse (also when its lines never end), what waits unread stays under the
// bound, and the body never passes its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "metrics/engine/reply_parser.h"
#include "reply_pieces.h"

namespace {

using metrics::engine::EngineReply;
using metrics::engine::ReplyParser;

constexpr size_t kBodyBound = 4096;
constexpr std::string_view kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the piece size: reads of one byte up to whole 4 KiB reads.
  const size_t piece = 1 + (size_t{data[0]} * 16);
  std::string wire(kChunkedHead);
  wire.append(fuzz::AsText(data + 1, size - 1));
  EngineReply reply;
  ReplyParser parser(reply, false, kBodyBound);
  boost::beast::error_code ec = fuzz::ReadReplyInPieces(parser, wire, piece);
  FUZZ_CHECK(reply.body.size() <= kBodyBound);
  if (parser.is_done()) FUZZ_CHECK(!ec);
  if (parser.BodyTooLarge()) FUZZ_CHECK(ec == boost::beast::http::error::body_limit);
  return 0;
}
