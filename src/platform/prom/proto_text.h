// The Protocol Buffers text format of the client data model, written straight from families and
// samples: byte for byte what the reference library's TextFormat::Printer writes for the same
// messages with its default settings.
#pragma once

#include <string>

#include "platform/prom/gather.h"

namespace prom {

// A sample's message in the one-line text form, for error messages.
std::string CompactSampleText(const Sample& sample, MetricType type);

// Appends `family` in the multi-line text form, then a line feed.
void AppendProtoText(const Family& family, std::string& out);

// Appends `family` in the one-line text form, then a line feed.
void AppendProtoCompactText(const Family& family, std::string& out);

}  // namespace prom
