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

// Separates the lines of a header sent more than once, in the one value handed to negotiation.
// A parsed header value never holds a line feed.
inline constexpr char kHeaderLineSeparator = '\n';

// Chooses the content coding from the Accept-Encoding header (empty when absent). Several lines
// of the header come joined by kHeaderLineSeparator and are read as one list, in order; an
// entry that cannot be read ends only the reading of its own line.
Coding NegotiateCoding(std::string_view accept_encoding);

}  // namespace prom
