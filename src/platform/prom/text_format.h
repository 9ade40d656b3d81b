#pragma once

#include <string>

#include "platform/prom/gather.h"

namespace prom {

// Appends `family` in the Prometheus text exposition format 0.0.4: its HELP and TYPE lines, then
// one line per sample, without timestamps.
void AppendText(const Family& family, std::string& out);

}  // namespace prom
