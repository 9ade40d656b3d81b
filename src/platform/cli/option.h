// One command-line option as a package declares it.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "pkg/utils/duration.h"

namespace cli {

// Where a parsed value is stored; the pointer's type decides the option's kind of value.
//   bool*            a flag: --name turns it on, --no-name off; takes no value
//   std::string*     a text, stored as written
//   utils::Duration* a duration in the compact unit form (1m30s)
//   int64_t*         an integer, read as a decimal floating-point number truncated toward zero
using Target = std::variant<bool*, std::string*, utils::Duration*, int64_t*>;

struct Option {
  std::string name{};          // long name, given as --name
  char short_letter = 0;       // given as -x; 0 for none
  std::string help{};          // right column of the help listing
  std::string default_text{};  // converted like a given value; empty means no default
  bool hidden = false;         // left out of the help listing, the manual page and completions
  Target target{};
};

inline bool IsFlag(const Option& option) { return std::holds_alternative<bool*>(option.target); }
inline bool TakesValue(const Option& option) { return !IsFlag(option); }

}  // namespace cli
