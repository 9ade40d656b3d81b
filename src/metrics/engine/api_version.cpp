#include "metrics/engine/api_version.h"

#include <charconv>
#include <cstdint>

namespace metrics::engine {

namespace {

// The next "."-separated part of `rest` as a number (0 when not a number), consuming it.
uint64_t TakeVersionPart(std::string_view& rest) {
  size_t dot = rest.find('.');
  std::string_view part = rest.substr(0, dot);
  rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return 0;
  return value;
}

}  // namespace

int CompareApiVersions(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    uint64_t left = TakeVersionPart(a);
    uint64_t right = TakeVersionPart(b);
    if (left != right) return left < right ? -1 : 1;
  }
  return 0;
}

std::string NegotiatedApiVersion(std::string_view client_version, std::string_view engine_version) {
  if (engine_version.empty()) engine_version = kFallbackApiVersion;
  if (CompareApiVersions(engine_version, client_version) < 0) return std::string(engine_version);
  return std::string(client_version);
}

std::string_view PathApiVersion(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  return version;
}

}  // namespace metrics::engine
