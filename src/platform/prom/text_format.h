#pragma once

#include <string>
#include <string_view>

#include "platform/prom/gather.h"

namespace prom {

// Appends `family` in the Prometheus text exposition format 0.0.4: its HELP and TYPE lines, then
// one line per sample, without timestamps.
void AppendText(const Family& family, std::string& out);

// Whether `value` holds a character a label value escapes: a backslash, a line feed or a
// double quote.
bool NeedsLabelEscape(std::string_view value);

}  // namespace prom
