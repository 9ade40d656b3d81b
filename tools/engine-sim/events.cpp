#include "tools/engine-sim/events.h"

#include <algorithm>
#include <charconv>

#include "pkg/utils/escape.h"

namespace enginesim {
namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

void AppendAttribute(std::string& out, std::string_view key, std::string_view value) {
  if (out.back() != '{') out.push_back(',');
  out.append(utils::JsonQuote(key)).push_back(':');
  out.append(utils::JsonQuote(value));
}

}  // namespace

std::int64_t UnixNanos(WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::string EventLine(const ContainerEvent& event, Style style, WallClock::time_point time) {
  const bool podman = style == Style::kPodman;
  std::string action = event.action;
  std::string health;
  if (podman && action.starts_with("health_status: ")) {
    health = action.substr(15);
    action = "health_status";
  }
  const std::string id = utils::JsonQuote(event.id);
  std::string out = "{\"status\":" + utils::JsonQuote(action) + ",\"id\":" + id +
                    ",\"from\":" + utils::JsonQuote(event.image) +
                    ",\"Type\":\"container\",\"Action\":" + utils::JsonQuote(action) +
                    ",\"Actor\":{\"ID\":" + id + ",\"Attributes\":{";
  if (event.exit_code) {
    AppendAttribute(out, podman ? "containerExitCode" : "exitCode",
                    std::to_string(*event.exit_code));
  }
  if (!health.empty()) AppendAttribute(out, "health_status", health);
  AppendAttribute(out, "image", event.image);
  for (const auto& [key, value] : event.labels) AppendAttribute(out, key, value);
  AppendAttribute(out, "name", event.name);
  if (podman) AppendAttribute(out, "podId", "");
  const std::int64_t ns = UnixNanos(time);
  out += "}},\"scope\":\"local\",\"time\":" + std::to_string(ns / kNsPerSecond) +
         ",\"timeNano\":" + std::to_string(ns) + "}\n";
  return out;
}

std::optional<std::int64_t> ParseSince(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  std::int64_t seconds = 0;
  auto r = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  if (r.ec != std::errc() || r.ptr != whole.data() + whole.size() || seconds < 0) {
    return std::nullopt;
  }
  std::int64_t fraction = 0;
  if (dot != std::string_view::npos) {
    std::string_view digits = text.substr(dot + 1, 9);
    for (std::size_t i = 0; i < 9; ++i) {
      const char c = i < digits.size() ? digits[i] : '0';
      if (c < '0' || c > '9') return std::nullopt;
      fraction = fraction * 10 + (c - '0');
    }
  }
  return seconds * kNsPerSecond + fraction;
}

void EventLog::Append(std::string line, std::int64_t time_ns) {
  if (lines_.size() == kLimit) {
    lines_.pop_front();
    ++first_;
  }
  lines_.push_back({std::move(line), time_ns});
}

std::uint64_t EventLog::PositionSince(std::optional<std::int64_t> since_ns) const {
  if (!since_ns) return first_ + lines_.size();
  auto it = std::find_if(lines_.begin(), lines_.end(),
                         [&](const Line& line) { return line.time_ns >= *since_ns; });
  return first_ + std::uint64_t(it - lines_.begin());
}

std::uint64_t EventLog::Read(std::uint64_t position, std::size_t max_bytes,
                             std::string& out) const {
  // A reader that fell behind the bound goes on with the oldest line kept.
  position = std::max(position, first_);
  while (position < first_ + lines_.size() && out.size() < max_bytes) {
    out += lines_[position - first_].text;
    ++position;
  }
  return position;
}

}  // namespace enginesim
