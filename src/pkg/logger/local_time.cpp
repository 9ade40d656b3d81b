/*
 * Turns a time point into local calendar fields plus a nanosecond remainder, then appends the
 * pieces of a timestamp to a string. Both public functions convert once and share the date, clock
 * and offset helpers, so they differ just in separators, the colon in the offset and how the zone
 * ends the text. The helpers append and never clear, so the order of calls is the order of the
 * output.
 */
#include "pkg/logger/local_time.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>

namespace logger {
namespace {

struct LocalTime {
  struct tm fields;
  int64_t nanos;  // fraction of the second, 0..999999999
};

LocalTime ToLocal(std::chrono::system_clock::time_point t) {
  using std::chrono::duration_cast;
  auto ns = duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1000000000;
  int64_t nanos = ns % 1000000000;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder. One
  // nanosecond before the epoch gives secs 0, nanos -1, which becomes secs -1, nanos 999999999.
  if (nanos < 0) {
    nanos += 1000000000;
    --secs;
  }
  LocalTime local{};
  time_t tt = static_cast<time_t>(secs);
  localtime_r(&tt, &local.fields);
  local.nanos = nanos;
  return local;
}

// The width is a minimum: 7 in width 2 gives "07", while a longer number is written whole. Digits
// come out lowest first and are then copied in reverse. The value must not be negative.
void AppendDigits(std::string& out, int64_t value, int width) {
  char buf[20];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += buf[--n];
}

void AppendDate(std::string& out, const struct tm& tm) {
  AppendDigits(out, tm.tm_year + 1900, 4);
  out += '-';
  AppendDigits(out, tm.tm_mon + 1, 2);
  out += '-';
  AppendDigits(out, tm.tm_mday, 2);
}

void AppendClock(std::string& out, const LocalTime& local) {
  AppendDigits(out, local.fields.tm_hour, 2);
  out += ':';
  AppendDigits(out, local.fields.tm_min, 2);
  out += ':';
  AppendDigits(out, local.fields.tm_sec, 2);
  // Must come before the trimming loop, which would never end on zero.
  if (local.nanos == 0) return;
  int64_t fraction = local.nanos;
  int digits = 9;
  // Each dropped zero also narrows the width, which keeps the leading zeros: 50000000 ns ends as 5
  // in width 2, written ".05".
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  out += '.';
  AppendDigits(out, fraction, digits);
}

// "+08:00" with `colon`, "+0800" without; whole minutes of the offset.
void AppendOffset(std::string& out, long offset_seconds, bool colon) {
  out += offset_seconds < 0 ? '-' : '+';
  // The sign is already written, so the split works on the magnitude: -19800 seconds is 330
  // minutes, "-05:30".
  long minutes = std::labs(offset_seconds) / 60;
  AppendDigits(out, minutes / 60, 2);
  if (colon) out += ':';
  AppendDigits(out, minutes % 60, 2);
}

}  // namespace

void AppendRfc3339(std::string& out, std::chrono::system_clock::time_point t) {
  LocalTime local = ToLocal(t);
  AppendDate(out, local.fields);
  out += 'T';
  AppendClock(out, local);
  if (local.fields.tm_gmtoff == 0) {
    out += 'Z';
  } else {
    AppendOffset(out, local.fields.tm_gmtoff, true);
  }
}

std::string FormatLongTime(std::chrono::system_clock::time_point t) {
  LocalTime local = ToLocal(t);
  std::string out;
  AppendDate(out, local.fields);
  out += ' ';
  AppendClock(out, local);
  out += ' ';
  AppendOffset(out, local.fields.tm_gmtoff, false);
  out += ' ';
  out += local.fields.tm_zone != nullptr ? local.fields.tm_zone : "";
  return out;
}

}  // namespace logger
