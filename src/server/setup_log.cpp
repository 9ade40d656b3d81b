// The log set-up step: from here on the program's lines go to the rotating log file.
#include "pkg/logger/byte_size.h"
#include "pkg/logger/file_rotator.h"
#include "pkg/logger/logger.h"
#include "pkg/utils/until_exit.h"
#include "server/server.h"

namespace server {

utils::Error Server::setupLog() {
  const logger::Config& config = CommonConfig.Logging;
  utils::Result<int64_t> max_size = logger::ParseLogSize(config.MaxSize);
  if (!max_size) {
    logger::Errorf("Parsing log size failed: %v", max_size.error());
    return max_size.error();
  }
  // The rotator is the logger's output until the process ends.
  logger::FileRotator* rotator =
      utils::KeepUntilExit(logger::NewFileRotator(config.LogPath, *max_size, config.MaxAge));
  logger::Init(rotator, config.Level);
  return {};
}

}  // namespace server
