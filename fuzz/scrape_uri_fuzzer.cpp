// Scrape URIs given on the command line or in the configuration file.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "pkg/utils/validate_uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view uri = fuzz::AsText(data, size);
  utils::Error error = utils::ValidateURI(uri);
  utils::Result<std::string> scheme = utils::RequestURIScheme(uri);
  // A URI passes exactly when it parses with the scheme http or https.
  bool web = scheme && (*scheme == "http" || *scheme == "https");
  FUZZ_CHECK(!error == web);
  return 0;
}
