#include "platform/http/error_text.h"

#include "pkg/utils/ascii.h"

namespace http {

std::string ErrorText(const boost::system::error_code& ec) {
  std::string text = ec.message();
  // A leading capital goes to lower case unless it starts an acronym ("EOF", "TLS ...").
  bool acronym = text.size() > 1 && utils::IsUpperAscii(text[1]);
  if (!text.empty() && !acronym) text[0] = utils::ToLowerAscii(text[0]);
  return text;
}

}  // namespace http
