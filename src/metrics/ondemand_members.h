// Reading engine replies with simdjson's On-Demand API, member by member: a reply is then read
// without building a whole document tree beside its text, and members nobody asked for are
// skipped unread.
#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

#include "pkg/utils/result.h"

namespace metrics::on_demand {

namespace ondemand = simdjson::ondemand;

utils::Error JsonError(simdjson::error_code code);

// "array", "object", "string", "bool", "null" or "number".
std::string_view TypeName(ondemand::json_type type);

// "cannot read TYPE into "member": not EXPECTED".
utils::Error NotA(ondemand::json_type type, std::string_view member, std::string_view expected);

// The JSON type of `value`, with null told apart from a malformed literal.
template <class Value>
simdjson::error_code TypeOf(Value& value, ondemand::json_type& type) {
  if (auto err = value.type().get(type)) return err;
  if (type != ondemand::json_type::null) return simdjson::SUCCESS;
  bool is_null = false;
  if (auto err = value.is_null().get(is_null)) return err;
  return is_null ? simdjson::SUCCESS : simdjson::INCORRECT_TYPE;
}

// A string member; null reads as "".
utils::Error ReadString(ondemand::value value, std::string_view member, std::string& out);

// Calls `visit(key, member)` for every member of `value` (a value or a document), an object or
// null (no member), whose other types are an error naming `what` as not `expected`; stops at
// the first error.
template <class Value, class Visit>
utils::Error ForEachField(Value& value, std::string_view what, std::string_view expected,
                          Visit&& visit) {
  ondemand::json_type type;
  if (auto err = TypeOf(value, type)) return JsonError(err);
  if (type == ondemand::json_type::null) return {};
  if (type != ondemand::json_type::object) return NotA(type, what, expected);
  ondemand::object object;
  if (auto err = value.get_object().get(object)) return JsonError(err);
  for (auto field : object) {
    std::string_view key;
    if (auto err = field.unescaped_key().get(key)) return JsonError(err);
    ondemand::value member;
    if (auto err = field.value().get(member)) return JsonError(err);
    if (utils::Error err = visit(key, member)) return err;
  }
  return {};
}

}  // namespace metrics::on_demand
