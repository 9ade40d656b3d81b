/*
 * Checks how the Accept header selects the exposition format and its escaping, and how
 * Accept-Encoding selects the compression. The two parsers are tested separately with tables of
 * header values, because they treat order, wildcards and malformed parts differently. A last group
 * feeds both of them random text to show that they still return a usable answer.
 */
#include "platform/prom/negotiation.h"

#include <gtest/gtest.h>

#include <random>

namespace prom {
namespace {

// The expected content types leave out the escaping parameter, which the comparison adds from its
// own column.
constexpr const char* kText = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kDelimited =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=delimited";
constexpr const char* kProtoText =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=text";
constexpr const char* kCompact =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
    "encoding=compact-text";
// A macro rather than a constant, so that the compiler can join it with the string literals that
// follow it in the tables.
#define PROTO "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily"

// Ranges are looked at from the highest q down, and the first one that names a supported format
// decides. Anything unsupported, such as OpenMetrics, unknown encodings or names in capitals,
// falls back to plain text.
TEST(PromNegotiation, AcceptChoosesContentType) {
  struct Case {
    const char* accept;
    const char* content_type;
    const char* escaping;
  };
  // Escaping carries over from ranges that do not decide: an OpenMetrics range can set allow-utf-8
  // before text/plain is chosen. A later valid escaping replaces an earlier one, while an unknown
  // one such as bogus changes nothing. With two wildcards at equal q, the one looked at last wins,
  // so dots replaces values.
  const Case cases[] = {
      {"", kText, "underscores"},
      {"text/plain", kText, "underscores"},
      {"text/plain;version=0.0.4", kText, "underscores"},
      {"text/plain; version=1.0.0", kText, "underscores"},
      {"application/openmetrics-text; version=1.0.0", kText, "underscores"},
      {"application/openmetrics-text;version=1.0.0;escaping=allow-utf-8,text/plain;version=0.0.4",
       kText, "allow-utf-8"},
      {"application/openmetrics-text;version=1.0.0;escaping=allow-utf-8;q=0.6,"
       "text/plain;version=0.0.4;q=0.5",
       kText, "allow-utf-8"},
      {PROTO ";encoding=delimited", kDelimited, "underscores"},
      {PROTO ";encoding=text", kProtoText, "underscores"},
      {PROTO ";encoding=compact-text", kCompact, "underscores"},
      {PROTO ";encoding=delimited;escaping=values", kDelimited, "values"},
      // Prometheus's own scrape header.
      {PROTO ";encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3,*/*;q=0.1", kDelimited,
       "underscores"},
      {"text/plain;q=0.5," PROTO ";encoding=delimited", kDelimited, "underscores"},
      {PROTO ";encoding=delimited;q=0.5,text/plain", kText, "underscores"},
      {PROTO, kText, "underscores"},
      {PROTO ";encoding=json", kText, "underscores"},
      {"application/vnd.google.protobuf;proto=other;encoding=delimited", kText, "underscores"},
      {"APPLICATION/VND.GOOGLE.PROTOBUF;proto=io.prometheus.client.MetricFamily;encoding=delimited",
       kText, "underscores"},
      // A q of 0 is looked at like any other.
      {PROTO ";encoding=delimited;q=0", kDelimited, "underscores"},
      // Wildcards decide nothing but their escaping counts.
      {"*/*", kText, "underscores"},
      {"*/*;escaping=dots", kText, "dots"},
      {"*;escaping=dots", kText, "dots"},
      {"text/*;escaping=values,*/*;escaping=dots", kText, "dots"},
      {"text/plain;escaping=dots;q=0.5,*/*;escaping=values", kText, "dots"},
      // At equal q the concrete range goes first and decides before the wildcard is looked at.
      {"*/*;escaping=values," PROTO ";encoding=delimited", kDelimited, "underscores"},
      {"text/*;escaping=values,text/plain", kText, "underscores"},
      // Ranges after the deciding one are not looked at.
      {"text/plain,*/*;escaping=dots", kText, "underscores"},
      {"text/plain;escaping=allow-utf-8", kText, "allow-utf-8"},
      {"text/plain;escaping=bogus", kText, "underscores"},
      {"*/*;escaping=dots,text/plain;escaping=bogus;q=0.9", kText, "dots"},
      {"text/plain;escaping=dots;escaping=values", kText, "values"},
      {"text/plain ; escaping = dots ", kText, "dots"},
      // Malformed parts are skipped.
      {"text/plain/extra;escaping=dots", kText, "underscores"},
      {"garbage;escaping=dots", kText, "underscores"},
      {",,,;;;===", kText, "underscores"},
      {"text/plain;q=abc," PROTO ";encoding=delimited;q=0.1", kDelimited, "underscores"},
      {"text/plain;q= 1," PROTO ";encoding=delimited;q=0.1", kDelimited, "underscores"},
      {"text/plain;q=1e99," PROTO ";encoding=delimited;q=2", kText, "underscores"},
      {"text/plain;noequals;escaping=dots", kText, "dots"},
  };
  for (const Case& c : cases) {
    ExpositionFormat format = NegotiateFormat(c.accept);
    // The chosen escaping is always the last parameter of the content type, even when the request
    // names none.
    EXPECT_EQ(format.content_type, std::string(c.content_type) + "; escaping=" + c.escaping)
        << c.accept;
  }
}

// The table above compares only the content type, so this checks that the enum value, which is a
// separate field, agrees with it.
TEST(PromNegotiation, FormatMatchesContentType) {
  EXPECT_EQ(NegotiateFormat("").format, Format::kText);
  EXPECT_EQ(NegotiateFormat(PROTO ";encoding=delimited").format, Format::kProtoDelimited);
  EXPECT_EQ(NegotiateFormat(PROTO ";encoding=text").format, Format::kProtoText);
  EXPECT_EQ(NegotiateFormat(PROTO ";encoding=compact-text").format, Format::kProtoCompactText);
}

// The highest q wins. At equal q gzip beats zstd whatever their order, and identity beats zstd. A
// q of 0 refuses a coding, a wildcard selects none, and names must match exactly, so GZIP and
// x-gzip are not recognised.
TEST(PromNegotiation, AcceptEncodingChoosesCoding) {
  struct Case {
    const char* accept_encoding;
    Coding coding;
  };
  // An entry whose first parameter is bad does not count itself: gzip;level=9 yields identity,
  // even with zstd after it. In zstd;q=0.5;level=1, gzip the q was already read, so zstd counts,
  // but gzip is never reached. An empty entry also ends the line, which is why a leading comma
  // hides gzip.
  const Case cases[] = {
      {"", Coding::kIdentity},
      {"gzip", Coding::kGzip},
      {"zstd", Coding::kZstd},
      {"gzip, zstd", Coding::kGzip},
      {"zstd, gzip", Coding::kGzip},
      {"zstd;q=1, gzip;q=0.5", Coding::kZstd},
      {"gzip;q=0.5, zstd;q=0.5", Coding::kGzip},
      {"gzip;q=0.8,zstd;q=0.9", Coding::kZstd},
      {"br", Coding::kIdentity},
      {"gzip;q=0", Coding::kIdentity},
      {"gzip;q=0, zstd;q=0", Coding::kIdentity},
      {"gzip;q=0.000", Coding::kIdentity},
      {"*", Coding::kIdentity},
      {"*;q=0.5, gzip", Coding::kGzip},
      {"*;q=0", Coding::kIdentity},
      {"identity;q=0.5, gzip;q=0.8", Coding::kGzip},
      {"identity, zstd", Coding::kIdentity},
      {"deflate, gzip;q=1.0, br", Coding::kGzip},
      {"gzip;q=1.5, zstd", Coding::kGzip},
      {"GZIP", Coding::kIdentity},
      {"x-gzip", Coding::kIdentity},
      {" gzip", Coding::kGzip},
      {"gzip ; q=0.5 , zstd ; q=0.6", Coding::kZstd},
      // Reading stops at a parameter other than q or a malformed q; earlier entries count.
      {"gzip;level=9, zstd", Coding::kIdentity},
      {"zstd, gzip;level=9", Coding::kZstd},
      {"gzip;q=abc, zstd", Coding::kIdentity},
      {"gzip;q= 0.5, zstd", Coding::kIdentity},
      {"gzip;Q=0.5, zstd", Coding::kIdentity},
      {"gzip;q=2, zstd", Coding::kIdentity},
      {"zstd;q=0.5;level=1, gzip", Coding::kZstd},
      {"gzip zstd", Coding::kGzip},
      {",gzip", Coding::kIdentity},
      {"zstd;q=0.001, gzip;q=0", Coding::kZstd},
      {"gzip;q=0.9999, zstd", Coding::kZstd},
      // Several lines of the header, joined by line feeds, are one list in order; a bad entry
      // ends only its own line.
      {"br\nzstd", Coding::kZstd},
      {"zstd;q=0.5\ngzip;q=0.4", Coding::kZstd},
      {"zstd;q=0.5\ngzip", Coding::kGzip},
      {"gzip;level=9\nzstd", Coding::kZstd},
      {"gzip;q=0\nzstd;q=0", Coding::kIdentity},
      {"\n\nzstd", Coding::kZstd},
      {"br\n", Coding::kIdentity},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NegotiateCoding(c.accept_encoding), c.coding) << c.accept_encoding;
  }
}

// Arbitrary bytes never break either parser.
TEST(PromNegotiation, SurvivesRandomHeaders) {
  // The fixed seed gives the same headers on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // Holds the letters of real header values together with separators, quotes, a backslash and a
  // non-ASCII byte, so that random text often comes close to valid syntax. The hex escape ends at
  // the z, which is not a hex digit.
  const std::string alphabet = "tex/plain*;=,q0.1 \t\"\\\xffzstdgzip-";
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 39, so empty headers are tried as well.
    std::string header(random() % 40, ' ');
    for (char& c : header) c = alphabet[random() % alphabet.size()];
    ExpositionFormat format = NegotiateFormat(header);
    EXPECT_FALSE(format.content_type.empty());
    Coding coding = NegotiateCoding(header);
    // Catches a result outside the declared enum values, not a wrong choice among them.
    EXPECT_TRUE(coding == Coding::kIdentity || coding == Coding::kGzip || coding == Coding::kZstd);
  }
}

// Identity has an empty name, while the other two are the exact tokens used in the
// Content-Encoding header.
TEST(PromNegotiation, CodingNames) {
  EXPECT_EQ(CodingName(Coding::kIdentity), "");
  EXPECT_EQ(CodingName(Coding::kGzip), "gzip");
  EXPECT_EQ(CodingName(Coding::kZstd), "zstd");
}

}  // namespace
}  // namespace prom
