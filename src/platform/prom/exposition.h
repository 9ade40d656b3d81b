#pragma once

#include <string_view>
#include <vector>

#include "platform/prom/gather.h"
#include "platform/prom/handler.h"

namespace prom {

// The 200 reply for gathered families, in the format and coding negotiated from the request's
// Accept and Accept-Encoding values.
Reply Expose(const std::vector<Family>& families, std::string_view accept,
             std::string_view accept_encoding);

}  // namespace prom
