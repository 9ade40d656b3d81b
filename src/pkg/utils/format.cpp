/*
 * Expands a format in one left-to-right pass, taking the next operand for each verb except %%;
 * operands left over are ignored.
 */
#include "pkg/utils/format.h"

namespace utils {

FormatArg ToFormatArg(double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return {std::string(buf, r.ptr)};
}

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 32);
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone percent sign at the end has no verb and is copied as it is.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // "%s %d" with the one operand "a" gives "a %!d(MISSING)".
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    if (verb == 'q') {
      out += Quote(arg.text);
    } else {
      out += arg.text;
    }
  }
  return out;
}

}  // namespace utils
