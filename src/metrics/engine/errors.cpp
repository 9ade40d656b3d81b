#include "metrics/engine/errors.h"

#include "metrics/engine/api_version.h"
#include "metrics/engine/json_text.h"
#include "pkg/utils/format.h"
#include "pkg/utils/http_status.h"
#include "pkg/utils/trim_space.h"

namespace metrics::engine {

namespace {

constexpr std::string_view kDaemonErrorPrefix = "Error response from daemon: ";

// The daemon's message from a JSON error body: its "message" member, trimmed.
utils::Error JsonReplyError(std::string_view body) {
  JsonReader reader;
  auto root = reader.Parse(body);
  if (!root) return utils::Error("Error reading JSON: " + root.error().message());
  std::string_view message;
  if (root->is_object()) {
    simdjson::dom::element member;
    if (root->get_object().at_key("message").get(member) == simdjson::SUCCESS &&
        !member.is_null() && member.get_string().get(message) != simdjson::SUCCESS) {
      return utils::Error(utils::Sprintf(
          "Error reading JSON: cannot read %s \"message\" as a string", JsonTypeName(member)));
    }
  } else if (!root->is_null()) {
    return utils::Error(utils::Sprintf("Error reading JSON: cannot read %s as an error object",
                                       JsonTypeName(*root)));
  }
  return utils::Error(std::string(kDaemonErrorPrefix) + std::string(utils::TrimSpace(message)));
}

}  // namespace

utils::Error ReplyStatusError(const FailedReply& reply, std::string_view api_version,
                              std::string_view url) {
  if (reply.body_limit_reached) {
    return utils::Error(utils::Sprintf(
        "request returned %s with a message (> %d bytes) for API route and version %s, check if "
        "the server supports the requested API version",
        StatusText(reply.status), kErrorBodyLimitBytes, url));
  }
  if (reply.body.empty()) {
    return utils::Error(utils::Sprintf(
        "request returned %s for API route and version %s, check if the server supports the "
        "requested API version",
        StatusText(reply.status), url));
  }
  if (reply.content_type == "application/json" && CompareApiVersions(api_version, "1.23") > 0) {
    return JsonReplyError(reply.body);
  }
  return utils::Error(std::string(kDaemonErrorPrefix) + std::string(utils::TrimSpace(reply.body)));
}

TransportErrorCase ClassifyTransportFailure(const TransportFailure& failure, bool tls) {
  const std::string& cause = failure.cause;
  if (!tls && cause.find("malformed HTTP response") != std::string::npos) {
    return TransportErrorCase::kPlainToTls;
  }
  if (tls && cause.find("bad certificate") != std::string::npos) {
    return TransportErrorCase::kCertificateRefused;
  }
  if (failure.kind == TransportFailure::Kind::kPermissionDenied) {
    return TransportErrorCase::kPermissionDenied;
  }
  if (failure.kind == TransportFailure::Kind::kTimeout ||
      cause.find("connection refused") != std::string::npos ||
      cause.find("dial unix") != std::string::npos) {
    return TransportErrorCase::kCannotConnect;
  }
  return TransportErrorCase::kOther;
}

utils::Error TransportError(const TransportFailure& failure, bool tls, std::string_view engine) {
  const std::string& cause = failure.cause;
  switch (ClassifyTransportFailure(failure, tls)) {
    case TransportErrorCase::kPlainToTls:
      return utils::Error(utils::Sprintf(
          "%v.\n* Are you trying to connect to a TLS-enabled daemon without TLS?", cause));
    case TransportErrorCase::kCertificateRefused:
      return utils::Error(
          "the server probably has client authentication (--tlsverify) enabled; check your TLS "
          "client certification settings: " +
          cause);
    case TransportErrorCase::kPermissionDenied:
      return utils::Error(utils::Sprintf(
          "permission denied while trying to connect to the Docker daemon socket at %v: %v", engine,
          cause));
    case TransportErrorCase::kCannotConnect:
      return utils::Error(utils::Sprintf(
          "Cannot connect to the Docker daemon at %s. Is the docker daemon running?", engine));
    case TransportErrorCase::kOther:
      break;
  }
  return utils::Error("error during connect: " + cause);
}

std::string_view StatusText(int status) { return utils::StatusText(status); }

}  // namespace metrics::engine
