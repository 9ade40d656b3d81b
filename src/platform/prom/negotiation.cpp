/*
 * Picks the exposition format and the content coding of a response from two request headers. An
 * Accept value is split at commas into media ranges and sorted by preference, and NegotiateFormat
 * walks them until one names a served format. An Accept-Encoding value is read line by line
 * through a Scanner into one list, against which NegotiateCoding weighs its fixed offers. The
 * parsed pieces are views into the header text, so that text must stay alive until the negotiation
 * returns.
 */
#include "platform/prom/negotiation.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace prom {
namespace {

constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kProtoContentType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";
constexpr std::string_view kProtoMediaType = "application/vnd.google.protobuf";
constexpr std::string_view kProtoMessage = "io.prometheus.client.MetricFamily";
constexpr std::string_view kDefaultEscaping = "underscores";
constexpr std::array<std::string_view, 4> kEscapingSchemes = {"allow-utf-8", "underscores", "dots",
                                                              "values"};

// ---- Accept ----

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // Some non-space character exists at this point, so find_last_not_of succeeds too and the length
  // cannot wrap.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Splits `s` at every `sep`, like a plain string split: n separators give n + 1 parts.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t pos = s.find(sep); pos != std::string_view::npos; pos = s.find(sep, start)) {
    parts.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
  parts.push_back(s.substr(start));
  return parts;
}

// One comma-separated part of an Accept header. The q parameter goes into `q` and is not kept in
// `params`; a range without one counts as 1.
struct MediaRange {
  std::string_view type;
  std::string_view subtype;
  double q = 1;
  std::vector<std::pair<std::string_view, std::string_view>> params;

  // The parameter's value, the last one when repeated; empty when absent.
  std::string_view Param(std::string_view name) const {
    for (auto it = params.rbegin(); it != params.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    return {};
  }
  int Wildcards() const { return (type == "*") + (subtype == "*"); }
};

// The value of a number too large or too small for a double: infinite, or zero when its exponent
// is negative.
double OutOfRangeValue(std::string_view number) {
  size_t e = number.find_first_of("eE");
  // Only a minus right after the exponent letter means too small: `1e-400` gives 0, while `-1e400`
  // gives minus infinity.
  if (e != std::string_view::npos && number.substr(e + 1).starts_with('-')) return 0;
  return number.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
}

// A q value, rounded to single precision; text that does not read as a number counts as 0, and
// NaN sorts below everything.
double ParseQuality(std::string_view text) {
  // from_chars accepts a leading minus but no plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  double q = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, q);
  // Leftover characters, as in `0.5x`, make the whole text count as 0. Empty text passes this
  // test, but q is still 0 then.
  if (ptr != end) return 0;
  if (ec == std::errc::result_out_of_range) q = OutOfRangeValue(text);
  // A NaN would compare unequal even to itself and break the strict ordering that the sort in
  // ParseAccept relies on.
  if (std::isnan(q)) return -HUGE_VAL;
  // Converting a double beyond the float range is undefined, so such values become infinite before
  // the cast.
  if (std::fabs(q) > std::numeric_limits<float>::max()) return std::copysign(HUGE_VAL, q);
  return static_cast<float>(q);
}

std::optional<MediaRange> ParseMediaRange(std::string_view part) {
  std::vector<std::string_view> pieces = Split(part, ';');
  std::vector<std::string_view> slash = Split(Trim(pieces[0]), '/');
  MediaRange range;
  range.type = Trim(slash[0]);
  if (slash.size() == 1 && range.type == "*") {
    range.subtype = "*";
  } else if (slash.size() == 2) {
    range.subtype = Trim(slash[1]);
  } else {
    return std::nullopt;
  }
  for (size_t i = 1; i < pieces.size(); ++i) {
    size_t eq = pieces[i].find('=');
    // A parameter without `=` is skipped, and the range itself stays.
    if (eq == std::string_view::npos) continue;
    std::string_view name = Trim(pieces[i].substr(0, eq));
    std::string_view value = pieces[i].substr(eq + 1);
    if (name == "q") {
      range.q = ParseQuality(value);
    } else {
      range.params.emplace_back(name, Trim(value));
    }
  }
  return range;
}

// The media ranges by decreasing q; at equal q concrete types and subtypes before wildcards,
// otherwise in the header's order.
std::vector<MediaRange> ParseAccept(std::string_view accept) {
  std::vector<MediaRange> ranges;
  for (std::string_view part : Split(accept, ',')) {
    if (auto range = ParseMediaRange(part)) ranges.push_back(std::move(*range));
  }
  std::stable_sort(ranges.begin(), ranges.end(), [](const MediaRange& a, const MediaRange& b) {
    if (a.q != b.q) return a.q > b.q;
    return a.Wildcards() < b.Wildcards();
  });
  return ranges;
}

// The format a media range asks for, if it names one that is served.
std::optional<Format> FormatOf(const MediaRange& range) {
  if (range.type == "text" && range.subtype == "plain") {
    std::string_view version = range.Param("version");
    // Param returns empty text for an absent parameter, so plain `text/plain` is accepted as well
    // as version 0.0.4.
    if (version.empty() || version == "0.0.4") return Format::kText;
    return std::nullopt;
  }
  std::string media_type = std::string(range.type) + "/" + std::string(range.subtype);
  if (media_type != kProtoMediaType || range.Param("proto") != kProtoMessage) return std::nullopt;
  std::string_view encoding = range.Param("encoding");
  if (encoding == "delimited") return Format::kProtoDelimited;
  if (encoding == "text") return Format::kProtoText;
  if (encoding == "compact-text") return Format::kProtoCompactText;
  return std::nullopt;
}

std::string ContentType(Format format) {
  switch (format) {
    case Format::kProtoDelimited:
      return std::string(kProtoContentType) + "delimited";
    case Format::kProtoText:
      return std::string(kProtoContentType) + "text";
    case Format::kProtoCompactText:
      return std::string(kProtoContentType) + "compact-text";
    case Format::kText:
      break;
  }
  return std::string(kTextContentType);
}

bool IsEscapingScheme(std::string_view value) {
  return std::find(kEscapingSchemes.begin(), kEscapingSchemes.end(), value) !=
         kEscapingSchemes.end();
}

// ---- Accept-Encoding ----

constexpr bool IsSeparator(unsigned char c) {
  return std::string_view(" \t\"(),/:;<=>?@[]\\{}").find(static_cast<char>(c)) !=
         std::string_view::npos;
}
// `*` is not a separator, so the wildcard coding reads as a token just like a name.
constexpr bool IsTokenChar(unsigned char c) { return c > 31 && c < 127 && !IsSeparator(c); }
constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A cursor over one header line.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  void SkipSpace() {
    while (!rest_.empty() && IsSpace(rest_.front())) rest_.remove_prefix(1);
  }
  // Moves past `prefix` only when it comes next; otherwise the cursor stays where it was.
  bool Consume(std::string_view prefix) {
    if (!rest_.starts_with(prefix)) return false;
    rest_.remove_prefix(prefix.size());
    return true;
  }
  // A run of token characters and slashes, possibly empty.
  std::string_view TokenSlash() {
    size_t n = 0;
    while (n < rest_.size() && (IsTokenChar(rest_[n]) || rest_[n] == '/')) ++n;
    std::string_view token = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return token;
  }
  // A quality value "0", "1", "0.5", "1.000"...; nullopt when it starts with anything else.
  std::optional<double> Quality() {
    if (rest_.empty() || (rest_.front() != '0' && rest_.front() != '1')) return std::nullopt;
    double q = rest_.front() - '0';
    rest_.remove_prefix(1);
    if (!Consume(".")) return q;
    // Digits accumulate in wrapping 64-bit integers, so any number of them is harmless.
    uint64_t numerator = 0;
    uint64_t denominator = 1;
    while (!rest_.empty() && rest_.front() >= '0' && rest_.front() <= '9') {
      numerator = numerator * 10 + static_cast<uint64_t>(rest_.front() - '0');
      denominator *= 10;
      rest_.remove_prefix(1);
    }
    // For `0.25` the loop leaves 25 and 100, which gives 0 + 25/100. With no digits after the
    // point, the fraction is 0/1.
    return q + static_cast<double>(static_cast<int64_t>(numerator)) /
                   static_cast<double>(static_cast<int64_t>(denominator));
  }

 private:
  std::string_view rest_;
};

struct CodingSpec {
  std::string_view token;
  double q = 1;
};

// Appends the entries of one Accept-Encoding line up to the first one that cannot be read.
void ParseAcceptEncodingLine(std::string_view line, std::vector<CodingSpec>& specs) {
  Scanner scan(line);
  scan.SkipSpace();
  for (;;) {
    CodingSpec spec{scan.TokenSlash()};
    // An empty token means the end of the line or a character no token can hold; the entries
    // appended so far stay.
    if (spec.token.empty()) break;
    scan.SkipSpace();
    if (scan.Consume(";")) {
      scan.SkipSpace();
      // Only `q=` may follow the semicolon. Leaving here drops the current entry too, since it is
      // appended further down: `gzip;level=1, zstd` yields nothing.
      if (!scan.Consume("q=")) break;
      std::optional<double> q = scan.Quality();
      if (!q) break;
      spec.q = *q;
    }
    specs.push_back(spec);
    scan.SkipSpace();
    if (!scan.Consume(",")) break;
    scan.SkipSpace();
  }
}

// The entries of every line of the header, line after line.
std::vector<CodingSpec> ParseAcceptEncoding(std::string_view header) {
  std::vector<CodingSpec> specs;
  for (std::string_view line : Split(header, kHeaderLineSeparator)) {
    ParseAcceptEncodingLine(line, specs);
  }
  return specs;
}

}  // namespace

ExpositionFormat NegotiateFormat(std::string_view accept) {
  std::string_view escaping = kDefaultEscaping;
  // This stands when no range matches. An empty header ends here as well: its single empty part is
  // refused by ParseMediaRange, so the loop has nothing to visit.
  Format chosen = Format::kText;
  for (const MediaRange& range : ParseAccept(accept)) {
    std::string_view requested = range.Param("escaping");
    // Read before the format is checked, so a range that is not served can still set the scheme.
    // The last known scheme wins among the ranges visited, up to and including the one chosen.
    if (IsEscapingScheme(requested)) escaping = requested;
    if (std::optional<Format> format = FormatOf(range)) {
      chosen = *format;
      break;
    }
  }
  return {chosen, ContentType(chosen) + "; escaping=" + std::string(escaping)};
}

std::string_view CodingName(Coding coding) {
  switch (coding) {
    case Coding::kGzip:
      return "gzip";
    case Coding::kZstd:
      return "zstd";
    case Coding::kIdentity:
      break;
  }
  return {};
}

Coding NegotiateCoding(std::string_view accept_encoding) {
  constexpr std::array<std::pair<Coding, std::string_view>, 3> kOffers = {
      {{Coding::kIdentity, "identity"}, {Coding::kGzip, "gzip"}, {Coding::kZstd, "zstd"}}};
  std::vector<CodingSpec> specs = ParseAcceptEncoding(accept_encoding);
  Coding best = Coding::kIdentity;
  // Starts below 0 so that an entry with q=0 still registers as a match.
  double best_q = -1;
  for (const auto& [coding, name] : kOffers) {
    for (const CodingSpec& spec : specs) {
      // Only a higher q replaces the best one, so ties go to the earlier offer: `zstd, gzip` picks
      // gzip, and `*` alone picks identity.
      if (spec.q > best_q && (spec.token == "*" || spec.token == name)) {
        best_q = spec.q;
        best = coding;
      }
    }
  }
  // A best of 0 means that the matching entries refuse their codings: `gzip;q=0` leaves gzip in
  // `best`, yet identity is returned.
  return best_q == 0 ? Coding::kIdentity : best;
}

}  // namespace prom
