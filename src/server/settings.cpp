#include "pkg/logger/logger.h"
#include "server/server.h"

namespace server {

void Server::readSettings() {}

}  // namespace server
