#include "metrics/engine/json_text.h"

#include "pkg/utils/format.h"
#include "pkg/utils/utf8.h"

namespace metrics::engine {

namespace {

constexpr std::string_view kReplacementEscape = "\\ufffd";

// The value of the four hex digits at `at`, or -1.
int HexQuad(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (char c : text.substr(at, 4)) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool IsHighSurrogate(int code) { return code >= 0xD800 && code <= 0xDBFF; }
bool IsLowSurrogate(int code) { return code >= 0xDC00 && code <= 0xDFFF; }

// Replaces, in place, every "\uXXXX" escape of a surrogate that is not half of a pair by
// "\ufffd", of the same length. A backslash in JSON only ever starts an escape, so a walk from
// backslash to backslash, stepping over each escape whole, sees every one.
void ReplaceLoneSurrogateEscapes(std::string& text) {
  for (size_t at = text.find('\\'); at != std::string::npos; at = text.find('\\', at)) {
    if (at + 1 >= text.size() || text[at + 1] != 'u') {
      at += 2;  // an escape of one character: "\\" is never the start of another
      continue;
    }
    int code = HexQuad(text, at + 2);
    if (IsHighSurrogate(code) && text.compare(at + 6, 2, "\\u") == 0 &&
        IsLowSurrogate(HexQuad(text, at + 8))) {
      at += 12;  // a pair
      continue;
    }
    if (IsHighSurrogate(code) || IsLowSurrogate(code)) text.replace(at, 6, kReplacementEscape);
    at += 6;
  }
}

}  // namespace

void RepairJsonText(std::string& text) {
  if (!simdjson::validate_utf8(text.data(), text.size())) text = utils::ReplaceInvalidUtf8(text);
  ReplaceLoneSurrogateEscapes(text);
}

size_t PadJsonText(std::string_view text, std::string& padded) {
  padded.assign(text);
  RepairJsonText(padded);
  const size_t length = padded.size();
  padded.resize(length + simdjson::SIMDJSON_PADDING);
  return length;
}

utils::Result<simdjson::dom::element> JsonReader::Parse(std::string_view text) {
  simdjson::dom::element root;
  simdjson::error_code code = ParseCopy(text, root);
  // Invalid UTF-8 and lone surrogates are rare: only then is the text repaired and read again.
  if (code == simdjson::UTF8_ERROR || code == simdjson::STRING_ERROR) {
    std::string repaired(text);
    RepairJsonText(repaired);
    code = ParseCopy(repaired, root);
  }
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
