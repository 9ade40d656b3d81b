// The parser a connection reads each request with: Beast's request parser, except that a field
// too long for Beast's field storage is a header-limit error instead of an exception.
#pragma once

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>

namespace http {

// The longest field name, and the longest field value, a request may carry: Beast keeps each
// with two bytes of separator in a 16-bit length, and throws on anything longer.
inline constexpr size_t kMaxFieldSize = 65535 - 2;

class RequestParser : public boost::beast::http::request_parser<boost::beast::http::string_body> {
 private:
  // Header and trailer fields alike come through here.
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::beast::error_code& ec) override {
    if (name_string.size() > kMaxFieldSize || value.size() > kMaxFieldSize) {
      ec = boost::beast::http::error::header_limit;
      return;
    }
    get().insert(name, name_string, value);
  }
};

}  // namespace http
