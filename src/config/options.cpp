#include "config/options.h"

namespace config {

Options& CommandLineOptions() {
  static Options options;
  return options;
}

}  // namespace config
