#include "server/options.h"

namespace server {

Options& CommandLineOptions() {
  static Options options;
  return options;
}

}  // namespace server
