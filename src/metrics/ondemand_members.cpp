#include "metrics/ondemand_members.h"

#include "metrics/engine/json_text.h"
#include "metrics/json_members.h"

namespace metrics::on_demand {

utils::Error JsonError(simdjson::error_code code) {
  return utils::Error(engine::JsonErrorMessage(code));
}

std::string_view TypeName(ondemand::json_type type) {
  switch (type) {
    case ondemand::json_type::array:
      return "array";
    case ondemand::json_type::object:
      return "object";
    case ondemand::json_type::string:
      return "string";
    case ondemand::json_type::boolean:
      return "bool";
    case ondemand::json_type::null:
      return "null";
    default:
      return "number";
  }
}

utils::Error NotA(ondemand::json_type type, std::string_view member, std::string_view expected) {
  return NotAType(TypeName(type), member, expected);
}

utils::Error ReadString(ondemand::value value, std::string_view member, std::string& out) {
  out.clear();
  ondemand::json_type type;
  if (auto err = TypeOf(value, type)) return JsonError(err);
  if (type == ondemand::json_type::null) return {};
  if (type != ondemand::json_type::string) return NotA(type, member, "a string");
  std::string_view text;
  if (auto err = value.get_string().get(text)) return JsonError(err);
  out.assign(text);
  return {};
}

}  // namespace metrics::on_demand
