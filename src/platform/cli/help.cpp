/*
 * Lays out the help text as two columns, the option forms on the left and their wrapped help on
 * the right. FormatHelp passes the visible options to FormatRows, which builds each left side with
 * LeftColumn, takes the common help column from HelpOffset and breaks the help with WrapWords.
 * Widths are counted in code points, not bytes, so that non-ASCII text lines up. OutputWidth finds
 * a width to pass in: COLUMNS first, then the terminal, then 80.
 */
#include "platform/cli/help.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "pkg/utils/ascii.h"
#include "pkg/utils/format.h"

namespace cli {
namespace {

constexpr int kDefaultWidth = 80;
constexpr size_t kIndent = 2;   // before every row
constexpr size_t kPadding = 2;  // between the columns
// Left columns this wide or wider do not set the help column; their help starts a new line.
constexpr size_t kWideLeftColumn = 30;

// Columns taken by UTF-8 text: one per code point.
size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter adds one
  // column.
  for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return width;
}

// What follows "=" in the left column of an option that takes a value.
std::string Placeholder(const Option& option) {
  if (option.default_text.empty()) return utils::UpperAscii(option.name);
  // Only string options have their default quoted; a number or another kind shows it bare.
  if (std::holds_alternative<std::string*>(option.target)) return utils::Quote(option.default_text);
  return option.default_text;
}

size_t HelpOffset(const std::vector<std::string>& left_columns) {
  size_t widest = 0;
  for (const std::string& left : left_columns) {
    // Widths 12, 20 and 34 give 20: the last is too wide to push the help of the others to the
    // right.
    size_t width = DisplayWidth(left);
    if (width > widest && width < kWideLeftColumn) widest = width;
  }
  return widest;
}

std::string FormatRows(const std::vector<const Option*>& options, int width) {
  bool indent_long = false;
  // One option with a short letter is enough to indent the long-only ones, so that all the long
  // names line up.
  for (const Option* option : options) indent_long = indent_long || option->short_letter != 0;
  std::vector<std::string> left_columns;
  for (const Option* option : options) left_columns.push_back(LeftColumn(*option, indent_long));

  size_t left_width = HelpOffset(left_columns);
  std::string help_column(kIndent + left_width + kPadding, ' ');
  // With a left width of 13 the help starts after 2 + 13 + 2 = 17 columns, leaving 63 of 80. In a
  // narrow output this can be negative, hence the signed type.
  int wrap_width = width - static_cast<int>(help_column.size());
  std::string rows;
  for (size_t i = 0; i < options.size(); ++i) {
    const std::string& left = left_columns[i];
    size_t left_size = DisplayWidth(left);
    rows += std::string(kIndent, ' ') + left;
    if (left_size < left_width) rows += std::string(left_width - left_size, ' ');
    rows += std::string(kPadding, ' ');
    if (left_size >= kWideLeftColumn) rows += "\n" + help_column;
    std::vector<std::string> lines = WrapWords(options[i]->help, wrap_width);
    // WrapWords returns at least one line even for empty help, so lines[0] exists.
    rows += lines[0] + "\n";
    for (size_t k = 1; k < lines.size(); ++k) rows += help_column + lines[k] + "\n";
  }
  return rows;
}

// A whole number of columns from the environment, if COLUMNS holds one.
bool ColumnsFromEnvironment(int* width) {
  const char* columns = std::getenv("COLUMNS");
  if (columns == nullptr || *columns == '\0') return false;
  std::string_view text(columns);
  // from_chars would accept a minus sign, so anything but digits is refused first.
  if (text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *width);
  // A number too large for int fails here and leaves the width unchanged, and OutputWidth goes on
  // to the terminal.
  return ec == std::errc() && end == text.data() + text.size();
}

bool ColumnsOfTerminal(int* width) {
  struct winsize size {};
  // A terminal may report zero columns when its size is unknown; that counts as no answer.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return false;
  *width = size.ws_col;
  return true;
}

}  // namespace

std::string UsageLine(std::string_view app) { return std::string(app) + " [<flags>]"; }

std::string LeftColumn(const Option& option, bool indent_long) {
  std::string left;
  if (option.short_letter != 0) {
    left = utils::Sprintf("-%c, --%s", option.short_letter, option.name);
  } else {
    // The four spaces take the place of "-x, ".
    left = utils::Sprintf(indent_long ? "    --%s" : "--%s", option.name);
  }
  if (TakesValue(option)) {
    left += '=';
    left += Placeholder(option);
  }
  return left;
}

std::vector<const Option*> VisibleOptions(std::span<const Option> options) {
  std::vector<const Option*> visible;
  for (const Option& option : options) {
    // The pointers refer to the caller's options, which must outlive the returned list.
    if (!option.hidden) visible.push_back(&option);
  }
  return visible;
}

std::string FormatHelp(std::string_view app, std::span<const Option> options, int width) {
  return "usage: " + UsageLine(app) + "\n\nFlags:\n" + FormatRows(VisibleOptions(options), width) +
         "\n";
}

std::vector<std::string> WrapWords(std::string_view text, int width) {
  // At width 10, "one two three" becomes "one two" and "three", as 7 + 1 + 5 is over 10. Runs of
  // blanks and line breaks in the text shrink to one space.
  std::vector<std::string> lines(1);
  size_t line_width = 0;
  while (!text.empty()) {
    size_t start = text.find_first_not_of(" \t\n");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    std::string_view word = text.substr(0, text.find_first_of(" \t\n"));
    text.remove_prefix(word.size());
    size_t word_width = DisplayWidth(word);
    // A word wider than the line stays whole on a line of its own. The sum is cast to int because
    // a negative width compared as unsigned would be huge and nothing would wrap.
    if (line_width > 0 && static_cast<int>(line_width + 1 + word_width) > width) {
      lines.emplace_back();
      line_width = 0;
    }
    if (line_width > 0) {
      lines.back() += ' ';
      ++line_width;
    }
    lines.back() += word;
    line_width += word_width;
  }
  return lines;
}

int OutputWidth() {
  int width = 0;
  if (ColumnsFromEnvironment(&width) || ColumnsOfTerminal(&width)) return width;
  return kDefaultWidth;
}

}  // namespace cli
