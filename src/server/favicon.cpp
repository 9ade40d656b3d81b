#include "server/favicon.h"

namespace server {

void favicon::ServeHTTP(http::Response& response, const http::Request& /*request*/) const {
  response.SetHeader("Content-Type", "image/x-icon");
  response.message.result(200);
  response.message.body().assign(body.data(), body.size());
}

}  // namespace server
