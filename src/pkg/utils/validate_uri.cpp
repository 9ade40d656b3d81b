/*
 * Checks a URI part by part and stops at the first rule it breaks. ParseScheme sets the order:
 * control characters, the scheme, the authority when "//" follows a scheme, and last the escapes
 * of the path. RequestURIScheme puts the URI in front of the parser's error, and ValidateURI then
 * accepts only http and https. The Check functions return the empty Error for success, so the body
 * of `if (Error error = ...)` is the failure path.
 */
#include "pkg/utils/validate_uri.h"

#include <string>

#include "pkg/utils/ascii.h"
#include "pkg/utils/format.h"

namespace utils {
namespace {

bool IsIn(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Where the scheme ends (the index of its colon), 0 when the text has no scheme, or an error.
Result<size_t> SchemeEnd(std::string_view uri) {
  for (size_t i = 0; i < uri.size(); ++i) {
    char c = uri[i];
    if (IsAlphaAscii(c)) continue;
    if (IsDigitAscii(c) || c == '+' || c == '-' || c == '.') {
      // A scheme cannot start with these: "1a:b" has none, while "a1:b" gives 2.
      if (i == 0) return size_t{0};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      return i;
    }
    // Any other character before the colon, as in "/metrics" or "a/b:c", means that the text has
    // no scheme.
    return size_t{0};
  }
  return size_t{0};
}

// Percent escapes must carry two hex digits.
Error CheckEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // "%4" at the end of the text fails the length test, and substr then clips the quoted part to
    // those two characters.
    if (i + 2 >= text.size() || !IsHexDigitAscii(text[i + 1]) || !IsHexDigitAscii(text[i + 2])) {
      return Error(Sprintf("invalid URL escape %q", text.substr(i, 3)));
    }
    i += 2;
  }
  return {};
}

// An empty port or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigitAscii(c)) return false;
  }
  return true;
}

Error CheckHostCharacters(std::string_view host) {
  for (char c : host) {
    if (static_cast<unsigned char>(c) >= 0x80 || IsAlnumAscii(c)) continue;
    // "%" passes here because CheckEscapes looks at it afterwards.
    if (IsIn(c, "-_.~!$&'()*+,;=:[]<>\"%")) continue;
    return Error(Sprintf("invalid character %q in host name", std::string_view(&c, 1)));
  }
  return CheckEscapes(host);
}

Error CheckHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // Colons inside the brackets belong to the address, so the port is looked for after the last
    // "]": "[::1]:80" leaves ":80".
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) return Error(Sprintf("invalid port %q after host", port));
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) return Error(Sprintf("invalid port %q after host", port));
  }
  return CheckHostCharacters(host);
}

Error CheckUserinfo(std::string_view userinfo) {
  for (char c : userinfo) {
    if (IsAlnumAscii(c) || IsIn(c, "-._:~!$&'()*+,;=%@")) continue;
    return Error("invalid userinfo");
  }
  return CheckEscapes(userinfo);
}

Error CheckAuthority(std::string_view authority) {
  // The last "@" ends the userinfo: "a@b@host" splits into "a@b" and "host", which is why
  // CheckUserinfo accepts "@".
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return CheckHost(authority);
  if (Error error = CheckUserinfo(authority.substr(0, at))) return error;
  return CheckHost(authority.substr(at + 1));
}

Error CheckControlCharacters(std::string_view uri) {
  for (char c : uri) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Error("invalid control character in URL");
    }
  }
  return {};
}

// The scheme of `uri` or the reason it is not a request URI.
Result<std::string> ParseScheme(std::string_view uri) {
  if (Error error = CheckControlCharacters(uri)) return error;
  if (uri.empty()) return Error("empty url");
  Result<size_t> scheme_end = SchemeEnd(uri);
  if (!scheme_end) return scheme_end.error();
  std::string scheme = LowerAscii(uri.substr(0, *scheme_end));
  std::string_view rest = uri.substr(scheme.empty() ? 0 : *scheme_end + 1);
  rest = rest.substr(0, rest.find('?'));
  if (rest.empty() || rest[0] != '/') {
    // "scheme:opaque" is a whole URI; without a scheme only an absolute path is.
    if (!scheme.empty()) return scheme;
    return Error("invalid URI for request");
  }
  if (!scheme.empty() && rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    if (Error error = CheckAuthority(rest.substr(0, slash))) return error;
    // Without a slash the authority ran to the end, and the path is empty.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (Error error = CheckEscapes(rest)) return error;
  return scheme;
}

}  // namespace

Result<std::string> RequestURIScheme(std::string_view uri) {
  Result<std::string> scheme = ParseScheme(uri);
  if (scheme) return scheme;
  // The text already includes the parser's message; the second argument keeps that error reachable
  // through cause().
  return Error(Sprintf("parse %q: %s", uri, scheme.error()), scheme.error());
}

Error ValidateURI(std::string_view uri) {
  Result<std::string> scheme = RequestURIScheme(uri);
  if (!scheme) {
    return Error(Sprintf("invalid URI format: %s", scheme.error()), scheme.error());
  }
  // The scheme is in lower case by now, so "HTTP" passes too.
  if (*scheme == "http" || *scheme == "https") return {};
  return Error(Sprintf("unsupported scheme: %s", *scheme));
}

}  // namespace utils
