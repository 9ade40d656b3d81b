// Docker Engine API version texts ("1.41") and their ordering.
#pragma once

#include <string>
#include <string_view>

namespace metrics::engine {

// The version the client speaks until negotiation lowers it.
inline constexpr std::string_view kDefaultApiVersion = "1.44";
// The version assumed when the engine does not say which one it speaks.
inline constexpr std::string_view kFallbackApiVersion = "1.24";

// Compares part by part, the parts separated by "."; a missing or non-numeric part counts as
// 0. Gives -1, 0 or 1.
int CompareApiVersions(std::string_view a, std::string_view b);

// The version the client uses after the engine announced `engine_version` (empty when it
// did not): the engine's when it is lower than `client_version`, never a higher one.
std::string NegotiatedApiVersion(std::string_view client_version, std::string_view engine_version);

// The version as it appears in a request path: one leading "v" removed.
std::string_view PathApiVersion(std::string_view version);

}  // namespace metrics::engine
