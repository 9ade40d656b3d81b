#include <string>

#include "pkg/logger/logger.h"
#include "pkg/utils/escape.h"
#include "server/server.h"

namespace server {

namespace {

struct healthzResponse {
  std::string Status;
  std::string Message;
};

// {"status":"...","message":"..."} and a line feed.
std::string EncodeHealthz(const healthzResponse& response) {
  return "{\"status\":" + utils::JsonQuote(response.Status) +
         ",\"message\":" + utils::JsonQuote(response.Message) + "}\n";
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
