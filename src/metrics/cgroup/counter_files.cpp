#include "metrics/cgroup/counter_files.h"

#include <string>

#include "pkg/utils/escape.h"
#include "pkg/utils/trim_space.h"

namespace metrics::cgroup {

namespace {

// A sum that cannot wrap: the kernel's per-device counters are 64-bit each.
bool AddTo(uint64_t& sum, uint64_t value) {
  if (sum > std::numeric_limits<uint64_t>::max() - value) return false;
  sum += value;
  return true;
}

}  // namespace

utils::Result<uint64_t> ParseCounterFile(std::string_view text) {
  std::optional<uint64_t> value = ParseUnsigned(utils::TrimSpace(text));
  if (!value) return NotA("a counter", text);
  return *value;
}

utils::Result<uint64_t> ParseLimitFile(std::string_view text) {
  if (utils::TrimSpace(text) == "max") return kNoLimit;
  return ParseCounterFile(text);
}

std::optional<KeyedCounter> ParseKeyedLine(std::string_view line) {
  const std::string_view key = NextField(line);
  const std::optional<uint64_t> value = ParseUnsigned(NextField(line));
  if (!value || !NextField(line).empty()) return std::nullopt;
  return KeyedCounter{key, *value};
}

utils::Result<std::optional<uint64_t>> CounterOfKey(std::string_view text, std::string_view key) {
  std::optional<uint64_t> found;
  utils::Error err = ForEachKeyedCounter(text, [&](std::string_view name, uint64_t value) {
    if (name == key) found = value;
  });
  if (err) return err;
  return found;
}

utils::Result<uint64_t> ParsePercpuCount(std::string_view text) {
  uint64_t count = 0;
  std::string_view rest = utils::TrimSpace(text);
  for (std::string_view field = NextField(rest); !field.empty(); field = NextField(rest)) {
    if (!ParseUnsigned(field)) return NotA("a counter per CPU", text);
    ++count;
  }
  return count;
}

utils::Result<IoBytes> ParseBlkioBytes(std::string_view text) {
  IoBytes bytes;
  utils::Error err =
      EachLineOf(text, "a device, an operation and a counter", [&](std::string_view line) {
        std::string_view rest = line;
        const std::string_view device = NextField(rest);
        // The closing "Total N" line has no device.
        const std::string_view op = device == "Total" ? device : NextField(rest);
        const std::optional<uint64_t> value = ParseUnsigned(NextField(rest));
        bool ok = value && NextField(rest).empty();
        if (ok && op == "Read") ok = AddTo(bytes.read, *value);
        if (ok && op == "Write") ok = AddTo(bytes.write, *value);
        return ok;
      });
  if (err) return err;
  return bytes;
}

utils::Result<IoBytes> ParseIoStat(std::string_view text) {
  IoBytes bytes;
  utils::Error err = EachLineOf(text, "a device and its counters", [&](std::string_view line) {
    std::string_view rest = line;
    bool ok = NextField(rest).find(':') != std::string_view::npos;
    for (std::string_view field = NextField(rest); ok && !field.empty(); field = NextField(rest)) {
      if (field.starts_with("rbytes=") || field.starts_with("wbytes=")) {
        const std::optional<uint64_t> value = ParseUnsigned(field.substr(7));
        ok = value && AddTo(field[0] == 'r' ? bytes.read : bytes.write, *value);
      } else {
        ok = field.find('=') != std::string_view::npos;
      }
    }
    return ok;
  });
  if (err) return err;
  return bytes;
}

utils::Result<Pressure> ParsePressure(std::string_view text) {
  Pressure pressure;
  bool some = false;
  utils::Error err = EachLineOf(text, "a pressure line", [&](std::string_view line) {
    std::string_view rest = line;
    const std::string_view kind = NextField(rest);
    std::optional<uint64_t> total;
    for (std::string_view field = NextField(rest); !field.empty(); field = NextField(rest)) {
      if (field.starts_with("total=")) total = ParseUnsigned(field.substr(6));
    }
    if ((kind != "some" && kind != "full") || !total) return false;
    if (kind == "some") {
      pressure.some_us = *total;
      some = true;
    } else {
      pressure.full_us = *total;
    }
    return true;
  });
  if (err) return err;
  if (!some) return NotA("a pressure file", text);
  return pressure;
}

}  // namespace metrics::cgroup
