// Points in time as text, in the host's local time zone (TZ, read once by tzset()).
#pragma once

#include <chrono>
#include <string>

namespace logger {

// RFC 3339 with the fraction of the second trimmed of trailing zeros and left out when zero:
// "2025-03-07T09:15:02.5+08:00", "2025-03-07T01:15:02Z".
void AppendRfc3339(std::string& out, std::chrono::system_clock::time_point t);

// The long form: date, time of day with its trimmed fraction, numeric offset and zone
// abbreviation: "2025-03-07 09:15:02.5 +0800 CST".
std::string FormatLongTime(std::chrono::system_clock::time_point t);

}  // namespace logger
