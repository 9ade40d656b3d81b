#include <string>

#include "pkg/logger/logger.h"
#include "server/server.h"

namespace server {

namespace {

struct healthzResponse {
  std::string Status;
  std::string Message;
};

// A JSON string literal with the standard escapes.
void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// {"status":"...","message":"..."} and a line feed.
std::string EncodeHealthz(const healthzResponse& response) {
  std::string body = "{\"status\":";
  AppendJsonString(body, response.Status);
  body += ",\"message\":";
  AppendJsonString(body, response.Message);
  body += "}\n";
  return body;
}

}  // namespace

void Server::healthzHandler(http::Response& response, const http::Request& request) {
  response.SetHeader("Content-Type", "application/json");
  response.message.result(200);
  response.message.body() = EncodeHealthz({"ok", utils::Sprintf("%s is running normally.", Name)});
  std::string method(request.method_string());
  std::string path(http::RequestPath(request));
  response.on_write_failure = [method, path](const std::string& error) {
    logger::Errorw({{"method", method}, {"path", path}, {"error", utils::Error(error)}},
                   "Failed to write healthz response to client");
  };
}

}  // namespace server
