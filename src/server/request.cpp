#include "server/request.h"

namespace server {

void Request::Fail(unsigned code) {
  ResponseWriter.SetHeader("Content-Type", "text/html");
  ResponseWriter.message.result(code);
  ResponseWriter.message.body() = Error.message();
}

}  // namespace server
