#include "metrics/container_list.h"

#include "metrics/json_text.h"
#include "pkg/utils/format.h"

namespace metrics {

namespace {

using simdjson::dom::element;

utils::Error NotA(element value, std::string_view member, std::string_view expected) {
  return utils::Error(
      utils::Sprintf("cannot read %s into %q: not %s", JsonTypeName(value), member, expected));
}

// A string member; null reads as "".
utils::Error ReadString(element value, std::string_view member, std::string& out) {
  out.clear();
  if (value.is_null()) return {};
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) return NotA(value, member, "a string");
  out.assign(text);
  return {};
}

// "Names": an array of strings (or null); only the first entry is kept.
utils::Error ReadFirstName(element value, std::string& first) {
  first.clear();
  if (value.is_null()) return {};
  simdjson::dom::array names;
  if (value.get_array().get(names) != simdjson::SUCCESS) {
    return NotA(value, "Names", "an array of strings");
  }
  bool is_first = true;
  for (element name : names) {
    std::string text;
    if (utils::Error err = ReadString(name, "Names", text)) return err;
    if (is_first) first = std::move(text);
    is_first = false;
  }
  return {};
}

utils::Error ReadSummary(element value, ContainerSummary& summary) {
  if (value.is_null()) return {};
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) {
    return NotA(value, "container", "an object");
  }
  for (simdjson::dom::key_value_pair member : object) {
    utils::Error err;
    if (member.key == "Id") err = ReadString(member.value, "Id", summary.ID);
    if (member.key == "Names") err = ReadFirstName(member.value, summary.FirstName);
    if (err) return err;
  }
  return {};
}

}  // namespace

utils::Result<std::vector<ContainerSummary>> decodeContainerList(std::string_view body) {
  JsonReader reader;  // not kept: a long list needs a large parser only for this moment
  auto root = reader.Parse(body);
  if (!root) return root.error();
  std::vector<ContainerSummary> containers;
  if (root->is_null()) return containers;
  simdjson::dom::array array;
  if (root->get_array().get(array) != simdjson::SUCCESS) {
    return NotA(*root, "containers", "an array");
  }
  containers.reserve(array.size());
  for (element entry : array) {
    ContainerSummary& summary = containers.emplace_back();
    if (utils::Error err = ReadSummary(entry, summary)) return err;
  }
  return containers;
}

std::string containerName(const ContainerSummary& summary) {
  if (summary.FirstName.empty()) return {};
  return summary.FirstName.substr(1);
}

}  // namespace metrics
