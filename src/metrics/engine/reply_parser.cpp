#include "metrics/engine/reply_parser.h"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <limits>

#include "metrics/engine/errors.h"

namespace metrics::engine {

namespace {

namespace http = boost::beast::http;

// Room kept after a body so that a JSON reader can pad it in place.
constexpr size_t kBodySlackBytes = 64;
// The first allocation of a body: a stats reply fits.
constexpr size_t kFirstBodyBytes = 16 * 1024;
// Beast's 8 KiB default refuses headers that other clients read; engines send well under this.
constexpr std::uint32_t kHeaderLimitBytes = 64 * 1024;

// The first value of a field is the one used.
void KeepFirst(std::string& kept, boost::beast::string_view value) {
  if (kept.empty()) kept.assign(value.data(), value.size());
}

}  // namespace

bool IsSuccessStatus(int status) { return status >= 200 && status <= 399; }

ReplyParser::ReplyParser(EngineReply& reply, bool head, size_t success_body_limit,
                         const BodySink* sink)
    : reply_(reply), success_body_limit_(success_body_limit), sink_(sink) {
  eager(true);
  skip(head);
  header_limit(kHeaderLimitBytes);
  // The limits are ours (on_body_impl). Not boost::none: Beast 1.74 then refuses every body with
  // a Content-Length.
  body_limit(std::numeric_limits<std::uint64_t>::max());
}

void ReplyParser::on_response_impl(int code, string_view, int, error_code&) {
  reply_.status = code;
}

void ReplyParser::on_field_impl(http::field name, string_view name_string, string_view value,
                                error_code&) {
  if (name == http::field::content_type) {
    if (!IsSuccessStatus(reply_.status)) KeepFirst(reply_.content_type, value);
  } else if (name == http::field::unknown && boost::beast::iequals(name_string, "API-Version")) {
    KeepFirst(reply_.api_version, value);
  } else if (name == http::field::unknown &&
             boost::beast::iequals(name_string, "Libpod-Api-Version")) {
    reply_.libpod = true;
  }
}

size_t ReplyParser::BodyLimit() const {
  return IsSuccessStatus(reply_.status) ? success_body_limit_ : kErrorBodyLimitBytes;
}

void ReplyParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                    error_code& ec) {
  // The announced length reserves nothing: an engine may announce far more than it sends, and
  // the body's memory follows what arrives. One that reaches the limit is refused at once.
  if (IsSuccessStatus(reply_.status) && content_length && *content_length >= BodyLimit()) {
    body_too_large_ = true;
    ec = http::error::body_limit;
  }
}

void ReplyParser::AppendToBody(string_view bytes) {
  if (bytes.empty()) return;
  std::string& body = reply_.body;
  size_t needed = body.size() + bytes.size();
  if (needed > body.capacity()) {
    // Doubling, as std::string does, but never past the limit and its padding. Moved into a
    // string of its own: reserve() on the body would round a step of less than double up to
    // double, past the limit.
    size_t grown = std::max({needed, 2 * body.capacity(), kFirstBodyBytes});
    std::string larger;
    larger.reserve(std::min(grown, std::max(needed, BodyLimit()) + kBodySlackBytes));
    larger.append(body);
    body.swap(larger);
  }
  body.append(bytes.data(), bytes.size());
}

size_t ReplyParser::Put(boost::asio::const_buffer bytes, error_code& ec) {
  size_t used = put(bytes, ec);
  consumed_ += used;
  // Beast takes none of a line until its end has come: all that waits is framing.
  size_t waiting = ec == http::error::need_more ? bytes.size() - used : 0;
  if (FramingBytes() + waiting > kMaxReplyFramingBytes) {
    framing_too_long_ = true;
    ec = http::error::header_limit;
  }
  return used;
}

size_t ReplyParser::FramingBytes() const {
  size_t free = body_bytes_ + chunks_ * kChunkLineAllowanceBytes;
  return consumed_ > free ? consumed_ - free : 0;
}

std::size_t ReplyParser::on_body_impl(string_view body, error_code& ec) {
  size_t taken = TakeBody(body, ec);
  body_bytes_ += taken;
  return taken;
}

void ReplyParser::Keep(string_view bytes, error_code& ec) {
  if (!sink_ || !IsSuccessStatus(reply_.status)) return AppendToBody(bytes);
  sink_error_ = (*sink_)(std::string_view(bytes.data(), bytes.size()));
  if (sink_error_) ec = boost::asio::error::operation_aborted;
}

size_t ReplyParser::TakeBody(string_view body, error_code& ec) {
  size_t limit = BodyLimit();
  size_t room = limit - body_bytes_;
  if (body.size() < room) {
    Keep(body, ec);
    return body.size();
  }
  Keep(body.substr(0, room), ec);
  if (ec) return room;
  if (IsSuccessStatus(reply_.status)) {
    body_too_large_ = true;
  } else {
    reply_.body_limit_reached = true;
  }
  ec = http::error::body_limit;
  return room;
}

std::size_t ReplyParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code& ec) {
  return on_body_impl(body, ec);
}

}  // namespace metrics::engine
