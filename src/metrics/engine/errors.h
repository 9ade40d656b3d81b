// The errors of engine requests: replies with a failure status and transport failures.
#pragma once

#include <string>
#include <string_view>

#include "pkg/utils/result.h"

namespace metrics::engine {

// How much of an error reply's body is read.
inline constexpr size_t kErrorBodyLimitBytes = 1048576;

// An engine reply outside 200-399.
struct FailedReply {
  int status = 0;
  std::string content_type;
  std::string body;                 // at most kErrorBodyLimitBytes bytes
  bool body_limit_reached = false;  // the body had kErrorBodyLimitBytes bytes or more
};

// The error for `reply` to the request for `url`, made with API version `api_version`.
utils::Error ReplyStatusError(const FailedReply& reply, std::string_view api_version,
                              std::string_view url);

// A request that got no reply.
struct TransportFailure {
  enum class Kind {
    kOther,
    kTimeout,           // the connect or total time bound ran out
    kPermissionDenied,  // the connection could not be opened for lack of permission
  };
  Kind kind = Kind::kOther;
  std::string cause;  // the transport's own message
};

// Which message a transport failure gives, the first matching case winning.
enum class TransportErrorCase {
  kPlainToTls,
  kCertificateRefused,
  kPermissionDenied,
  kCannotConnect,  // the engine cannot be reached at all
  kOther,
};

// `tls` is whether requests use the "https" scheme.
TransportErrorCase ClassifyTransportFailure(const TransportFailure& failure, bool tls);

// The error for `failure`; `engine` is the engine address as configured.
utils::Error TransportError(const TransportFailure& failure, bool tls, std::string_view engine);

// The standard reason phrase of an HTTP status ("Not Found"), or "" for an unknown one.
std::string_view StatusText(int status);

}  // namespace metrics::engine
