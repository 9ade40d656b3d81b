// Placeholder until the configuration file lands: the built-in defaults stay.
#include "server/server.h"

namespace server {

utils::Error Server::loadConfig() { return {}; }

}  // namespace server
