/*
 * Copies strerror's text before changing it, and lowers just the first letter, leaving an empty
 * text alone.
 */
#include "pkg/utils/errno_text.h"

#include <cstring>

#include "pkg/utils/ascii.h"

namespace utils {

std::string ErrnoText(long err) {
  std::string text = std::strerror(static_cast<int>(err));
  if (!text.empty()) text[0] = ToLowerAscii(text[0]);
  return text;
}

}  // namespace utils
