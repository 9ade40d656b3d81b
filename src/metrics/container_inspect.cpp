#include "metrics/container_inspect.h"

#include <cstdint>
#include <string>

#include "metrics/cpu_figure.h"
#include "metrics/engine/json_text.h"
#include "metrics/json_members.h"
#include "metrics/ondemand_members.h"

namespace metrics {

namespace {

// The reply is read on demand: of its few kilobytes only State, RestartCount and HostConfig are
// looked at, and the rest (Config, NetworkSettings, Mounts, ...) is skipped unread.
using namespace on_demand;  // NOLINT: the reply readers of this file are all on demand

utils::Error ReadFlag(ondemand::value value, std::string_view what, bool& out) {
  out = false;
  ondemand::json_type type;
  if (auto err = TypeOf(value, type)) return JsonError(err);
  if (type == ondemand::json_type::null) return {};
  if (type != ondemand::json_type::boolean) return NotA(type, what, "a boolean");
  if (auto err = value.get_bool().get(out)) return JsonError(err);
  return {};
}

// A signed integer member ("CpuQuota" is -1 where the engine means no quota).
utils::Error ReadInteger(ondemand::value value, std::string_view what, int64_t& out) {
  out = 0;
  ondemand::json_type type;
  if (auto err = TypeOf(value, type)) return JsonError(err);
  if (type == ondemand::json_type::null) return {};
  if (type != ondemand::json_type::number) return NotA(type, what, "an integer");
  if (value.get_int64().get(out)) return NotA(type, what, "an integer");
  return {};
}

// Unix seconds with the fraction; nothing for Go's zero time, the start of a container that
// never started.
std::optional<double> StartTime(std::string_view text) {
  constexpr int64_t kNsPerSecond = 1000000000;
  std::optional<int64_t> ns = ParseReadTime(text);
  if (!ns || *ns <= 0) return std::nullopt;
  return static_cast<double>(*ns / kNsPerSecond) +
         static_cast<double>(*ns % kNsPerSecond) / static_cast<double>(kNsPerSecond);
}

utils::Error ReadHealth(ondemand::value value, ContainerDetails& details) {
  return ForEachField(value, "Health", "an object", [&](std::string_view key, ondemand::value m) {
    if (key != "Status") return utils::Error();
    return ReadString(m, key, details.HealthStatus);
  });
}

utils::Error ReadState(ondemand::value value, ContainerDetails& details) {
  return ForEachField(value, "State", "an object", [&](std::string_view key, ondemand::value m) {
    if (key == "StartedAt") {
      std::string text;
      utils::Error err = ReadString(m, key, text);
      details.StartedAt = StartTime(text);
      return err;
    }
    if (key == "OOMKilled") return ReadFlag(m, key, details.OOMKilled);
    // Only the cgroup source needs the process: a spoilt one reads as none, and the reply
    // still serves the lifecycle figures.
    if (key == "Pid" && ReadInteger(m, key, details.Pid)) details.Pid = 0;
    if (key == "Health") return ReadHealth(m, details);
    return utils::Error();
  });
}

struct CpuLimits {
  int64_t nano_cpus = 0, quota = 0, period = 0;
};

// "NetworkMode": only "host" matters, to the cgroup source; a spoilt value reads as another.
void ReadNetworkMode(ondemand::value value, ContainerDetails& details) {
  std::string mode;
  details.HostNetwork = !ReadString(value, "NetworkMode", mode) && mode == "host";
}

utils::Error ReadHostConfig(ondemand::value value, CpuLimits& limits, ContainerDetails& details) {
  return ForEachField(value, "HostConfig", "an object",
                      [&](std::string_view key, ondemand::value m) {
                        if (key == "NanoCpus") return ReadInteger(m, key, limits.nano_cpus);
                        if (key == "CpuQuota") return ReadInteger(m, key, limits.quota);
                        if (key == "CpuPeriod") return ReadInteger(m, key, limits.period);
                        if (key == "NetworkMode") ReadNetworkMode(m, details);
                        return utils::Error();
                      });
}

// --cpus sets NanoCpus; --cpu-quota with --cpu-period sets the other two (the kernel's default
// period of 100 ms when the period is left at 0).
std::optional<double> CpuLimit(const CpuLimits& limits) {
  constexpr double kDefaultPeriod = 100000;
  if (limits.nano_cpus > 0) return static_cast<double>(limits.nano_cpus) / 1e9;
  if (limits.quota <= 0) return std::nullopt;
  const double period = limits.period > 0 ? static_cast<double>(limits.period) : kDefaultPeriod;
  return static_cast<double>(limits.quota) / period;
}

utils::Error ReadInspectReply(ondemand::document& doc, ContainerDetails& details) {
  CpuLimits limits;
  utils::Error err =
      ForEachField(doc, "container", "an object", [&](std::string_view key, ondemand::value m) {
        if (key == "State") return ReadState(m, details);
        if (key == "HostConfig") return ReadHostConfig(m, limits, details);
        if (key == "RestartCount") {
          int64_t count = 0;
          utils::Error err = ReadInteger(m, key, count);
          details.RestartCount = static_cast<double>(count);
          return err;
        }
        return utils::Error();
      });
  details.CPULimit = CpuLimit(limits);
  return err;
}

// Reads the reply in `padded`, the first `length` bytes followed by simdjson's padding.
utils::Error ReadPaddedReply(ondemand::parser& parser, std::string& padded, size_t length,
                             ContainerDetails& details) {
  ondemand::document doc;
  if (auto code = parser.iterate(padded.data(), length, padded.size()).get(doc)) {
    return JsonError(code);
  }
  return ReadInspectReply(doc, details);
}

}  // namespace

utils::Result<ContainerDetails> DecodeContainerInspect(std::string_view body) {
  thread_local ondemand::parser parser;
  thread_local std::string padded;
  // Strings then decode to valid UTF-8, as in the other replies.
  const size_t length = engine::PadJsonText(body, padded);
  ContainerDetails details;
  utils::Error err = ReadPaddedReply(parser, padded, length, details);
  // Neither the text nor the parser's buffers, which grow with it, stay as large as one long
  // reply had them.
  if (padded.capacity() > kReusableReaderBytes) std::string().swap(padded);
  if (parser.capacity() > kReusableReaderBytes) parser = ondemand::parser();
  if (err) return err;
  return details;
}

}  // namespace metrics
