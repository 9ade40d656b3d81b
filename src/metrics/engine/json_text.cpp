#include "metrics/engine/json_text.h"

#include "pkg/utils/format.h"
#include "pkg/utils/utf8.h"

namespace metrics::engine {

utils::Result<simdjson::dom::element> JsonReader::Parse(std::string_view text) {
  simdjson::dom::element root;
  simdjson::error_code code = ParseCopy(text, root);
  // Invalid UTF-8 is rare: only then is the text repaired and read again.
  if (code == simdjson::UTF8_ERROR) code = ParseCopy(utils::ReplaceInvalidUtf8(text), root);
  if (code != simdjson::SUCCESS) return utils::Error(JsonErrorMessage(code));
  return root;
}

simdjson::error_code JsonReader::ParseCopy(std::string_view text, simdjson::dom::element& root) {
  input_.assign(text);
  input_.resize(text.size() + simdjson::SIMDJSON_PADDING);
  simdjson::error_code code = parser_.parse(input_.data(), text.size(), false).get(root);
  input_.resize(text.size());
  return code;
}

void JsonReader::ReleaseIfLargerThan(size_t bytes) {
  if (parser_.capacity() <= bytes) return;
  parser_ = simdjson::dom::parser();
  input_ = std::string();
}

std::string JsonErrorMessage(simdjson::error_code code) {
  if (code == simdjson::EMPTY) return "unexpected end of JSON input";
  return simdjson::error_message(code);
}

std::string_view JsonTypeName(simdjson::dom::element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY:
      return "array";
    case simdjson::dom::element_type::OBJECT:
      return "object";
    case simdjson::dom::element_type::STRING:
      return "string";
    case simdjson::dom::element_type::BOOL:
      return "bool";
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
    default:
      return "number";
  }
}

utils::Result<uint64_t> ReadCounter(simdjson::dom::element value, std::string_view what) {
  switch (value.type()) {
    case simdjson::dom::element_type::NULL_VALUE:
      return uint64_t{0};
    case simdjson::dom::element_type::UINT64:
      return value.get_uint64().value_unsafe();
    case simdjson::dom::element_type::INT64: {
      int64_t signed_value = value.get_int64().value_unsafe();
      if (signed_value >= 0) return static_cast<uint64_t>(signed_value);
      break;
    }
    default:
      break;
  }
  return utils::Error(
      utils::Sprintf("cannot read %s into %q: not an integer from 0 to 18446744073709551615",
                     JsonTypeName(value), what));
}

}  // namespace metrics::engine
