#include "pkg/utils/validate_uri.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace utils {
namespace {

struct UriCase {
  std::string uri;
  std::string error;  // empty: accepted
};

void PrintTo(const UriCase& c, std::ostream* os) { *os << c.uri; }

class ValidateUriTable : public testing::TestWithParam<UriCase> {};

TEST_P(ValidateUriTable, Checks) {
  Error error = ValidateURI(GetParam().uri);
  EXPECT_EQ(error.message(), GetParam().error) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(
    Accepted, ValidateUriTable,
    testing::Values(UriCase{"http://127.0.0.1:2375", ""}, UriCase{"HTTP://127.0.0.1:2375", ""},
                    UriCase{"Https://host.example/path?x=1&y", ""},
                    UriCase{"http://[::1]:8080/metrics", ""}, UriCase{"http://user:pw@host", ""},
                    UriCase{"http://host:/", ""}, UriCase{"https://h/a%20b", ""}));

INSTANTIATE_TEST_SUITE_P(Unsupported, ValidateUriTable,
                         testing::Values(UriCase{"tcp://127.0.0.1:2375", "unsupported scheme: tcp"},
                                         UriCase{"TCP://127.0.0.1:2375", "unsupported scheme: tcp"},
                                         UriCase{"localhost:2375", "unsupported scheme: localhost"},
                                         UriCase{"unix:///var/run/docker.sock",
                                                 "unsupported scheme: unix"},
                                         UriCase{"/metrics", "unsupported scheme: "},
                                         UriCase{"/", "unsupported scheme: "}));

std::string Invalid(const std::string& quoted_uri, const std::string& reason) {
  return "invalid URI format: parse " + quoted_uri + ": " + reason;
}

INSTANTIATE_TEST_SUITE_P(
    Malformed, ValidateUriTable,
    testing::Values(
        UriCase{"127.0.0.1:2375", Invalid("\"127.0.0.1:2375\"", "invalid URI for request")},
        UriCase{"metrics", Invalid("\"metrics\"", "invalid URI for request")},
        UriCase{"://host", Invalid("\"://host\"", "missing protocol scheme")},
        UriCase{"http://[::1", Invalid("\"http://[::1\"", "missing ']' in host")},
        UriCase{"http://[::1]x", Invalid("\"http://[::1]x\"", "invalid port \"x\" after host")},
        UriCase{"http://h:port", Invalid("\"http://h:port\"", "invalid port \":port\" after host")},
        UriCase{"http://a b/", Invalid("\"http://a b/\"", "invalid character \" \" in host name")},
        UriCase{"http://a{b}", Invalid("\"http://a{b}\"", "invalid character \"{\" in host name")},
        UriCase{"http://u\"@h", Invalid("\"http://u\\\"@h\"", "invalid userinfo")},
        UriCase{"http://h/%zz", Invalid("\"http://h/%zz\"", "invalid URL escape \"%zz\"")},
        UriCase{"http://h/%4", Invalid("\"http://h/%4\"", "invalid URL escape \"%4\"")},
        UriCase{"http://h/\x01", Invalid("\"http://h/\\x01\"", "invalid control character in URL")},
        UriCase{"", Invalid("\"\"", "empty url")}));

TEST(ValidateUri, MalformedKeepsParserErrorAsCause) {
  Error error = ValidateURI("nope");
  EXPECT_EQ(error.cause().message(), "parse \"nope\": invalid URI for request");
  EXPECT_FALSE(ValidateURI("ftp://x").cause());
}

TEST(ValidateUri, RequestUriSchemeInLowerCase) {
  EXPECT_EQ(RequestURIScheme("HtTpS://x").value(), "https");
  EXPECT_EQ(RequestURIScheme("/just/a/path").value(), "");
}

}  // namespace
}  // namespace utils
