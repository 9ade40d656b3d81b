#include "metrics/container_inspect.h"

#include <cstdint>

#include "metrics/cpu_figure.h"

#include "metrics/engine/json_text.h"
#include "metrics/json_members.h"

namespace metrics {

namespace {

using simdjson::dom::element;

utils::Error ReadText(element value, std::string_view what, std::string_view& out) {
  out = {};
  if (value.is_null()) return {};
  if (value.get_string().get(out) != simdjson::SUCCESS) return NotA(value, what, "a string");
  return {};
}

utils::Error ReadFlag(element value, std::string_view what, bool& out) {
  out = false;
  if (value.is_null()) return {};
  if (value.get_bool().get(out) != simdjson::SUCCESS) return NotA(value, what, "a boolean");
  return {};
}

// A signed integer member ("CpuQuota" is -1 where the engine means no quota).
utils::Error ReadInteger(element value, std::string_view what, int64_t& out) {
  out = 0;
  if (value.is_null()) return {};
  if (value.get_int64().get(out) != simdjson::SUCCESS) return NotA(value, what, "an integer");
  return {};
}

utils::Error ReadHealth(element value, ContainerDetails& details) {
  return ForEachMember(value, "Health", [&](std::string_view key, element member) {
    if (key != "Status") return utils::Error();
    std::string_view status;
    utils::Error err = ReadText(member, key, status);
    details.HealthStatus.assign(status);
    return err;
  });
}

// Unix seconds with the fraction; nothing for Go's zero time, the start of a container that
// never started.
std::optional<double> StartTime(std::string_view text) {
  constexpr int64_t kNsPerSecond = 1000000000;
  std::optional<int64_t> ns = parseReadTime(text);
  if (!ns || *ns <= 0) return std::nullopt;
  return static_cast<double>(*ns / kNsPerSecond) +
         static_cast<double>(*ns % kNsPerSecond) / static_cast<double>(kNsPerSecond);
}

utils::Error ReadState(element value, ContainerDetails& details) {
  return ForEachMember(value, "State", [&](std::string_view key, element member) {
    if (key == "StartedAt") {
      std::string_view text;
      utils::Error err = ReadText(member, key, text);
      details.StartedAt = StartTime(text);
      return err;
    }
    if (key == "OOMKilled") return ReadFlag(member, key, details.OOMKilled);
    if (key == "Health") return ReadHealth(member, details);
    return utils::Error();
  });
}

struct CpuLimits {
  int64_t nano_cpus = 0, quota = 0, period = 0;
};

utils::Error ReadHostConfig(element value, CpuLimits& limits) {
  return ForEachMember(value, "HostConfig", [&](std::string_view key, element member) {
    if (key == "NanoCpus") return ReadInteger(member, key, limits.nano_cpus);
    if (key == "CpuQuota") return ReadInteger(member, key, limits.quota);
    if (key == "CpuPeriod") return ReadInteger(member, key, limits.period);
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

utils::Error ReadInspectReply(element root, ContainerDetails& details) {
  CpuLimits limits;
  utils::Error err = ForEachMember(root, "container", [&](std::string_view key, element member) {
    if (key == "State") return ReadState(member, details);
    if (key == "HostConfig") return ReadHostConfig(member, limits);
    if (key == "RestartCount") {
      int64_t count = 0;
      utils::Error err = ReadInteger(member, key, count);
      details.RestartCount = static_cast<double>(count);
      return err;
    }
    return utils::Error();
  });
  details.CPULimit = CpuLimit(limits);
  return err;
}

}  // namespace

utils::Result<ContainerDetails> decodeContainerInspect(std::string_view body) {
  return DecodeReply<ContainerDetails>(body, ReadInspectReply);
}

}  // namespace metrics
