#include "metrics/container_list.h"

#include "metrics/engine/json_text.h"
#include "metrics/ondemand_members.h"
#include "pkg/utils/format.h"

namespace metrics {

namespace {

using namespace on_demand;  // NOLINT: the reply readers of this file are all on demand

// The list is read on demand: a long list then needs no full document tree beside its text.

// "Names": an array of strings (or null); only the first entry is kept.
utils::Error ReadFirstName(ondemand::value value, std::string& first) {
  first.clear();
  ondemand::json_type type;
  if (auto err = TypeOf(value, type)) return JsonError(err);
  if (type == ondemand::json_type::null) return {};
  if (type != ondemand::json_type::array) return NotA(type, "Names", "an array of strings");
  ondemand::array names;
  if (auto err = value.get_array().get(names)) return JsonError(err);
  bool is_first = true;
  std::string text;
  for (auto entry : names) {
    ondemand::value name;
    if (auto err = entry.get(name)) return JsonError(err);
    if (utils::Error err = ReadString(name, "Names", text)) return err;
    if (is_first) first = text;
    is_first = false;
  }
  return {};
}

// "Labels": an object of strings (or null).
utils::Error ReadLabels(ondemand::value value,
                        std::vector<std::pair<std::string, std::string>>& labels) {
  labels.clear();
  return ForEachField(value, "Labels", "an object of strings",
                      [&](std::string_view key, ondemand::value member) {
                        std::string& text = labels.emplace_back(key, std::string()).second;
                        return ReadString(member, "Labels", text);
                      });
}

// "Created": an integer (or null, read as 0).
utils::Error ReadCreated(ondemand::value value, int64_t& created) {
  created = 0;
  ondemand::json_type type;
  if (auto err = TypeOf(value, type)) return JsonError(err);
  if (type == ondemand::json_type::null) return {};
  if (type != ondemand::json_type::number) return NotA(type, "Created", "an integer");
  if (auto err = value.get_int64().get(created)) return JsonError(err);
  return {};
}

utils::Error ReadSummary(ondemand::value value, ContainerSummary& summary) {
  return ForEachField(value, "container", "an object",
                      [&](std::string_view key, ondemand::value member) {
                        if (key == "Id") return ReadString(member, "Id", summary.ID);
                        if (key == "Names") return ReadFirstName(member, summary.FirstName);
                        if (key == "Image") return ReadString(member, "Image", summary.Image);
                        if (key == "State") return ReadString(member, "State", summary.State);
                        if (key == "Created") return ReadCreated(member, summary.Created);
                        if (key == "Labels") return ReadLabels(member, summary.Labels);
                        return utils::Error();
                      });
}

utils::Error ReadList(ondemand::document& doc, std::vector<ContainerSummary>& containers) {
  ondemand::json_type type;
  if (auto err = TypeOf(doc, type)) return JsonError(err);
  if (type == ondemand::json_type::null) return {};
  if (type != ondemand::json_type::array) return NotA(type, "containers", "an array");
  ondemand::array array;
  if (auto err = doc.get_array().get(array)) return JsonError(err);
  for (auto entry : array) {
    ondemand::value value;
    if (auto err = entry.get(value)) return JsonError(err);
    if (utils::Error err = ReadSummary(value, containers.emplace_back())) return err;
  }
  return {};
}

}  // namespace

utils::Result<std::vector<ContainerSummary>> DecodeContainerList(std::string body) {
  engine::RepairJsonText(body);
  const size_t length = body.size();
  body.resize(length + simdjson::SIMDJSON_PADDING);
  ondemand::parser parser;
  ondemand::document doc;
  if (auto err = parser.iterate(body.data(), length, body.size()).get(doc)) return JsonError(err);
  std::vector<ContainerSummary> containers;
  if (utils::Error err = ReadList(doc, containers)) return err;
  return containers;
}

}  // namespace metrics
