// Placeholder until the rotating log file lands: logging stays on the console.
#include "server/server.h"

namespace server {

utils::Error Server::setupLog() { return {}; }

}  // namespace server
