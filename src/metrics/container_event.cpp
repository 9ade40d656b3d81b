#include "metrics/container_event.h"

#include <charconv>
#include <limits>

namespace metrics {

namespace {

using simdjson::dom::element;
using simdjson::dom::object;

constexpr std::string_view kHealthAction = "health_status";
constexpr int64_t kNsPerSecond = 1'000'000'000;

// The member `key` of `obj` as a string; "" when absent or of another type.
std::string_view StringMember(object obj, std::string_view key) {
  std::string_view value;
  if (obj[key].get(value)) return {};
  return value;
}

std::optional<int64_t> IntegerMember(object obj, std::string_view key) {
  int64_t value = 0;
  if (obj[key].get(value)) return std::nullopt;
  return value;
}

std::optional<int64_t> IntegerText(std::string_view text) {
  int64_t value = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

ContainerEvent::Kind KindOf(std::string_view action) {
  using Kind = ContainerEvent::Kind;
  if (action == "start") return Kind::kStart;
  if (action == "die") return Kind::kDie;
  if (action == "oom") return Kind::kOom;
  if (action.starts_with(kHealthAction)) return Kind::kHealth;
  return Kind::kOther;
}

void ReadAttributes(object actor, ContainerEvent& event) {
  object attributes;
  if (actor["Attributes"].get(attributes)) return;
  for (auto [key, value] : attributes) {
    std::string_view text;
    if (value.get(text)) continue;  // engines write every attribute as a string
    if (event.attributes.size() == kMaxEventAttributes) break;
    event.attributes.emplace_back(std::string(key), std::string(text));
  }
}

// Docker writes "health_status: healthy"; podman "health_status" with the status as an
// attribute.
std::string HealthOf(const ContainerEvent& event) {
  std::string_view rest = std::string_view(event.action).substr(kHealthAction.size());
  if (rest.starts_with(':')) rest.remove_prefix(1);
  while (rest.starts_with(' ')) rest.remove_prefix(1);
  if (!rest.empty()) return std::string(rest);
  const std::string* attribute = event.Attribute(kHealthAction);
  return attribute ? *attribute : std::string();
}

// Docker's "exitCode"; podman's "containerExitCode".
std::optional<int64_t> ExitCodeOf(const ContainerEvent& event) {
  for (std::string_view key : {"exitCode", "containerExitCode"}) {
    if (const std::string* text = event.Attribute(key)) return IntegerText(*text);
  }
  return std::nullopt;
}

}  // namespace

const std::string* ContainerEvent::Attribute(std::string_view key) const {
  for (const auto& [name, value] : attributes) {
    if (name == key) return &value;
  }
  return nullptr;
}

utils::Result<std::optional<ContainerEvent>> DecodeContainerEvent(std::string_view line,
                                                                  engine::JsonReader& reader) {
  utils::Result<element> root = reader.Parse(line);
  if (!root) return root.error();
  object obj;
  if (root->get(obj)) {
    return utils::Error("an event is a JSON object, not " +
                        std::string(engine::JsonTypeName(*root)));
  }
  // Before API 1.22 events carried no "Type"; those are of containers.
  std::string_view type = StringMember(obj, "Type");
  if (!type.empty() && type != "container") return std::optional<ContainerEvent>();
  ContainerEvent event;
  object actor;
  const bool has_actor = !obj["Actor"].get(actor);
  event.id = std::string(has_actor ? StringMember(actor, "ID") : std::string_view());
  if (event.id.empty()) event.id = std::string(StringMember(obj, "id"));
  event.action = std::string(StringMember(obj, "Action"));
  if (event.action.empty()) event.action = std::string(StringMember(obj, "status"));
  if (event.id.empty() || event.action.empty()) return std::optional<ContainerEvent>();
  if (has_actor) ReadAttributes(actor, event);
  event.kind = KindOf(event.action);
  if (std::optional<int64_t> ns = IntegerMember(obj, "timeNano")) {
    event.time_ns = *ns;
  } else if (std::optional<int64_t> s = IntegerMember(obj, "time");
             s && *s >= 0 && *s < std::numeric_limits<int64_t>::max() / kNsPerSecond) {
    event.time_ns = *s * kNsPerSecond;
  }
  if (event.kind == ContainerEvent::Kind::kDie) event.exit_code = ExitCodeOf(event);
  if (event.kind == ContainerEvent::Kind::kHealth) event.health = HealthOf(event);
  return std::optional<ContainerEvent>(std::move(event));
}

}  // namespace metrics
