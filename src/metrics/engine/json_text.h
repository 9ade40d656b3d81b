// JSON reading helpers shared by the engine reply decoders.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "pkg/utils/result.h"

namespace metrics::engine {

// Makes `text` readable by simdjson whatever its strings hold, so that one container's odd
// string costs no reply: bytes that start no well-formed UTF-8 sequence become U+FFFD, and so
// does a lone surrogate escape ("\ud800" without the low half after it, or a low half alone),
// as lenient JSON readers (Go's among them) decode it. simdjson refuses either.
void RepairJsonText(std::string& text);

// `text` followed by simdjson's padding in `padded`, repaired as RepairJsonText does; gives
// the length of the text without the padding.
size_t PadJsonText(std::string_view text, std::string& padded);

// A JSON document parser with a reusable padded input buffer. Invalid UTF-8 and lone
// surrogate escapes are replaced by U+FFFD, so strings always decode to valid UTF-8.
class JsonReader {
 public:
  // The root element of `text`, valid until the next Parse; or the reader's error message.
  utils::Result<simdjson::dom::element> Parse(std::string_view text);
  // Frees the buffers when they grew beyond `bytes` of input, so that one large document does
  // not stay allocated.
  void ReleaseIfLargerThan(size_t bytes);

 private:
  // Parses a padded copy of `text`.
  simdjson::error_code ParseCopy(std::string_view text, simdjson::dom::element& root);

  simdjson::dom::parser parser_;
  std::string input_;  // the text followed by simdjson's padding
};

// A counter: a JSON integer from 0 to 2^64-1, or null (0). Anything else is an error naming
// the member `what`.
utils::Result<uint64_t> ReadCounter(simdjson::dom::element value, std::string_view what);

// The text of a simdjson error code.
std::string JsonErrorMessage(simdjson::error_code code);

// The name of the JSON type of `value` ("string", "number", "object", …).
std::string_view JsonTypeName(simdjson::dom::element value);

}  // namespace metrics::engine
