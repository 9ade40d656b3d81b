// Texts written as double-quoted literals with backslash escapes.
#pragma once

#include <string>
#include <string_view>

namespace utils {

// `s` quoted the way Go's %q quotes it (and the program's messages print it): printable
// characters as they are, \" \\ \a \b \f \n \r \t \v, other characters as \xHH, \uHHHH or
// \UHHHHHHHH, and bytes of invalid UTF-8 as \xHH.
std::string Quote(std::string_view s);

// `s` as a JSON string literal: \" \\ \n \r \t, other control characters and < > & as \u00HH,
// every other byte as it is.
std::string JsonQuote(std::string_view s);

}  // namespace utils
