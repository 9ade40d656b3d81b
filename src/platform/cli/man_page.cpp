#include "platform/cli/man_page.h"

#include "platform/cli/help.h"

namespace cli {
namespace {

// Text made safe for troff: backslashes and hyphens escaped, no control character at the
// start of a line.
std::string Escape(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\') {
      escaped += "\\e";
    } else if (c == '-') {
      escaped += "\\-";
    } else {
      escaped += c;
    }
  }
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped.insert(0, "\\&");
  return escaped;
}

std::string Bold(std::string_view text) { return "\\fB" + Escape(text) + "\\fR"; }

}  // namespace

std::string FormatManPage(std::string_view app, std::span<const Option> options) {
  std::string page = ".TH \"" + Escape(app) + "\" 1\n";
  page += ".SH NAME\n" + Escape(app) + "\n";
  page += ".SH SYNOPSIS\n" + Bold(UsageLine(app)) + "\n";
  page += ".SH OPTIONS\n";
  for (const Option* option : VisibleOptions(options)) {
    page += ".TP\n" + Bold(LeftColumn(*option, false)) + "\n";
    page += Escape(option->help) + "\n";
  }
  return page;
}

}  // namespace cli
