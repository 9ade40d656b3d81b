#include "exporter/options.h"

namespace exporter {

Options& CommandLineOptions() {
  static Options options;
  return options;
}

}  // namespace exporter
