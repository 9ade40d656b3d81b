#include "metrics/json_text.h"

#include "pkg/utils/format.h"

namespace metrics {

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t ValidSequenceLength(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  auto continuation = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (lead == 0xED && byte(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (lead == 0xF4 && byte(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  while (!text.empty()) {
    size_t n = ValidSequenceLength(text);
    if (n == 0) {
      out += kReplacementCharacter;
      n = 1;
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

utils::Result<simdjson::dom::element> JsonReader::Parse(std::string_view text) {
  simdjson::dom::element root;
  simdjson::error_code code = ParseCopy(text, root);
  // Invalid UTF-8 is rare: only then is the text repaired and read again.
  if (code == simdjson::UTF8_ERROR) code = ParseCopy(ReplaceInvalidUtf8(text), root);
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

}  // namespace metrics
