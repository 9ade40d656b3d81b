// The engine's HTTP answers on the wire: status line, the header set each real engine sends
// for that kind of answer (in its order and spelling), and the body framing Go's HTTP server
// picks (Content-Length up to 2048 bytes written at once, chunked beyond or when flushed).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "tools/engine-sim/containers.h"

namespace enginesim {

// Which header set an answer carries.
enum class ReplyKind {
  kApiJson,      // an API answer with a JSON body (list, stats, 404 of an unknown id)
  kApiStream,    // podman's flushed stats answer (no Content-Type)
  kApiStatus,    // a chosen status with a chosen Content-Type
  kPingHead,     // HEAD /_ping
  kPingGet,      // GET /_ping
  kTooNew,       // 400: path version above the maximum
  kTooOld,       // 400: path version below the minimum
  kRouterError,  // the router's own 404 / 405, before any API handler
};

struct Reply {
  Reply() = default;
  Reply(ReplyKind k, int s, std::string b, std::string type = {})
      : kind(k), status(s), body(std::move(b)), content_type(std::move(type)) {}

  ReplyKind kind = ReplyKind::kApiJson;
  int status = 200;
  std::string body;
  std::string content_type;  // kApiStatus and kRouterError only; empty sends none
  bool head = false;         // answer to HEAD: headers only
  bool close = false;        // "Connection: close" and close after writing
};

struct ReplyContext {
  Style style = Style::kDocker;
  std::string_view api_version;
  std::string_view date;       // the Date header value
  std::uint64_t reference_id;  // podman's X-Reference-Id
};

std::string_view ReasonPhrase(int status);

// The whole answer as bytes for the socket.
std::string SerializeReply(const Reply& reply, const ReplyContext& context);

// The HTTP date ("Tue, 15 Dec 2026 19:53:48 GMT") of `t`, in any locale.
std::string HttpDate(WallClock::time_point t);

}  // namespace enginesim
