// Reads one engine reply with Beast's HTTP/1.1 parser, keeping only what the client uses: the
// status, the "API-Version" of pings, whether podman's "Libpod-Api-Version" came, the
// "Content-Type" of failed replies, and the body up to its limit (chunked or not). Nothing else of
// the header is stored, so a reply costs no allocation beyond its body.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/utils/result.h"

namespace metrics::engine {

// An engine reply as received.
struct EngineReply {
  int status = 0;
  std::string content_type;  // "Content-Type", first one; kept for failure statuses only
  std::string api_version;   // "API-Version", first one
  bool libpod = false;       // "Libpod-Api-Version" given: podman's API service answered
  std::string body;
  bool body_limit_reached = false;  // an error body reached kErrorBodyLimitBytes
};

// The largest successful reply body accepted when the request names no bound of its own.
inline constexpr size_t kMaxReplyBodyBytes = size_t{256} << 20;
// The bytes of one reply that are no body (its header, chunk lines with their extensions, the
// trailer) and the bytes that wait for the end of their line, all together. Each chunk's own
// line is free up to kChunkLineAllowanceBytes, so a long body in many chunks costs nothing.
inline constexpr size_t kMaxReplyFramingBytes = 64 * 1024;
inline constexpr size_t kChunkLineAllowanceBytes = 16;

bool IsSuccessStatus(int status);

// Takes a successful reply's body piece by piece as it arrives, instead of the reply holding it;
// an error ends the reply.
using BodySink = std::function<utils::Error(std::string_view bytes)>;

class ReplyParser : public boost::beast::http::basic_parser<false> {
 public:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  // Fills `reply`; `head` says the request was HEAD, so that no body follows. A successful
  // reply's body must have fewer than `success_body_limit` bytes. The body grows as its bytes
  // arrive, never past its limit: an announced length reserves nothing, and one that reaches
  // the limit ends the parse before any of the body is read.
  // With `sink`, a successful reply's body goes to it instead, within the same limit.
  ReplyParser(EngineReply& reply, bool head, size_t success_body_limit = kMaxReplyBodyBytes,
              const BodySink* sink = nullptr);

  // Reads `bytes` as put() does, and ends the parse with `http::error::header_limit` once the
  // framing of the reply, with what waits unread for the end of its line, passes
  // kMaxReplyFramingBytes: Beast bounds the header only, and a chunk line, its extension or a
  // trailer that never ends would otherwise grow the caller's buffer until the time-out.
  size_t Put(boost::asio::const_buffer bytes, error_code& ec);

  // True when a successful reply's body passed its limit; the parse then ends with
  // `http::error::body_limit`, as it does when a failure body reaches its own limit.
  bool BodyTooLarge() const { return body_too_large_; }
  // The sink's error that ended the parse, if any.
  const utils::Error& SinkError() const { return sink_error_; }
  // True when Put() ended the parse for the reply's framing.
  bool FramingTooLong() const { return framing_too_long_; }
  // The limit of a successful reply's body.
  size_t SuccessBodyLimit() const { return success_body_limit_; }
  // True once the status line has been read.
  bool HasStatus() const { return reply_.status != 0; }
  int Status() const { return reply_.status; }

 private:
  void on_request_impl(boost::beast::http::verb, string_view, string_view, int,
                       error_code&) override {}
  void on_response_impl(int code, string_view reason, int version, error_code& ec) override;
  void on_field_impl(boost::beast::http::field name, string_view name_string, string_view value,
                     error_code& ec) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                         error_code& ec) override;
  std::size_t on_body_impl(string_view body, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override { ++chunks_; }
  std::size_t on_chunk_body_impl(std::uint64_t remain, string_view body, error_code& ec) override;
  void on_finish_impl(error_code&) override {}

  // The limit of the body of the reply being read.
  size_t BodyLimit() const;
  // Appends `bytes` to the body, which has room for them under its limit.
  void AppendToBody(string_view bytes);
  // Hands `bytes` of the body to the sink, or appends them.
  void Keep(string_view bytes, error_code& ec);
  // Takes what fits of `body` under the limit; gives how much that is.
  size_t TakeBody(string_view body, error_code& ec);
  // The bytes read so far that are neither body nor a chunk line's allowance.
  size_t FramingBytes() const;

  EngineReply& reply_;
  const size_t success_body_limit_;
  const BodySink* const sink_;
  utils::Error sink_error_;
  bool body_too_large_ = false;
  bool framing_too_long_ = false;
  size_t consumed_ = 0;    // bytes the parser has taken, of every kind
  size_t body_bytes_ = 0;  // of which body
  size_t chunks_ = 0;      // chunk lines read
};

}  // namespace metrics::engine
