// An engine reply read as the connection reads it: in pieces of a few bytes, each put to the
// parser behind what it left unread. Shared by the reply targets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "metrics/engine/reply_parser.h"

namespace fuzz {

// Reads `wire` into `parser` in pieces of `piece` bytes until it is done or fails; gives the
// parse's error. What waits unread never passes the framing bound by more than one piece.
inline boost::beast::error_code ReadReplyInPieces(metrics::engine::ReplyParser& parser,
                                                  std::string_view wire, size_t piece) {
  namespace http = boost::beast::http;
  boost::beast::error_code ec;
  std::string pending;
  for (size_t at = 0; at < wire.size() && !parser.is_done() && !ec; at += piece) {
    pending.append(wire.substr(at, piece));
    size_t used = parser.Put(boost::asio::buffer(pending), ec);
    pending.erase(0, used);
    if (ec == http::error::need_more) ec = {};
    FUZZ_CHECK(pending.size() <= metrics::engine::kMaxReplyFramingBytes + piece);
  }
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (parser.FramingTooLong()) FUZZ_CHECK(ec == http::error::header_limit);
  return ec;
}

}  // namespace fuzz
