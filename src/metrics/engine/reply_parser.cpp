#include "metrics/engine/reply_parser.h"

#include <limits>

#include "metrics/engine/errors.h"

namespace metrics::engine {

namespace {

namespace http = boost::beast::http;

// Room kept after a body so that a JSON reader can pad it in place.
constexpr size_t kBodySlackBytes = 64;
// Beast's 8 KiB default refuses headers that other clients read; engines send well under this.
constexpr std::uint32_t kHeaderLimitBytes = 64 * 1024;

// The first value of a field is the one used.
void KeepFirst(std::string& kept, boost::beast::string_view value) {
  if (kept.empty()) kept.assign(value.data(), value.size());
}

}  // namespace

bool IsSuccessStatus(int status) { return status >= 200 && status <= 399; }

ReplyParser::ReplyParser(EngineReply& reply, bool head) : reply_(reply) {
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
  return IsSuccessStatus(reply_.status) ? kMaxReplyBodyBytes : kErrorBodyLimitBytes;
}

void ReplyParser::on_body_init_impl(const boost::optional<std::uint64_t>& content_length,
                                    error_code&) {
  // A body whose length is announced grows in one step.
  if (content_length && *content_length > 0 && *content_length < BodyLimit()) {
    reply_.body.reserve(static_cast<size_t>(*content_length) + kBodySlackBytes);
  }
}

std::size_t ReplyParser::on_body_impl(string_view body, error_code& ec) {
  size_t limit = BodyLimit();
  size_t room = limit - reply_.body.size();
  if (body.size() < room) {
    reply_.body.append(body.data(), body.size());
    return body.size();
  }
  reply_.body.append(body.data(), room);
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
