#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace http {

// The platform's text of a socket error, in lower case as network errors usually read.
std::string ErrorText(const boost::system::error_code& ec);

}  // namespace http
