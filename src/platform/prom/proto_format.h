// The Protocol Buffers wire format of the client data model, written straight from families.
#pragma once

#include <string>

#include "platform/prom/gather.h"

namespace prom {

// Appends `family` as one MetricFamily message prefixed by its length as a varint.
void AppendDelimited(const Family& family, std::string& out);

}  // namespace prom
