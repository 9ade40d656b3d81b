#pragma once

#include <string>
#include <string_view>

namespace prom {

enum class Format { kText, kProtoDelimited, kProtoText, kProtoCompactText };

// The exposition format chosen for a scrape and its full Content-Type, escaping scheme included.
struct ExpositionFormat {
  Format format = Format::kText;
  std::string content_type;
};

// Chooses the format from an Accept header value (empty when absent). The text format 0.0.4 is
// the fallback; OpenMetrics is never chosen.
ExpositionFormat NegotiateFormat(std::string_view accept);

enum class Coding { kIdentity, kGzip, kZstd };

// The Content-Encoding value of a coding; empty for identity.
std::string_view CodingName(Coding coding);

// Chooses the content coding from an Accept-Encoding header value (empty when absent).
Coding NegotiateCoding(std::string_view accept_encoding);

}  // namespace prom
