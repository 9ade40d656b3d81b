#pragma once

#include <string>
#include <string_view>

#include "pkg/utils/result.h"

namespace utils {

// Checks a scrape URI: it must parse as a request URI (an absolute URI, or an absolute path
// starting with "/") and its scheme, in lower case, must be http or https.
//   "invalid URI format: <parser error>"  the text does not parse (the parser error is the cause)
//   "unsupported scheme: <scheme>"        any other scheme; a bare path has the empty scheme
Error ValidateURI(std::string_view uri);

// Parses `uri` as a request URI and returns its scheme in lower case (empty for a path).
Result<std::string> RequestURIScheme(std::string_view uri);

}  // namespace utils
