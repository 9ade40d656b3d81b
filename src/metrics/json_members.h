// Walking the objects of an engine reply held as a simdjson document.
#pragma once

#include <simdjson.h>

#include <string_view>

#include "metrics/engine/json_text.h"
#include "pkg/utils/format.h"
#include "pkg/utils/result.h"

namespace metrics {

// "cannot read number into "what": not an object", for a member whose JSON type, named
// `type_name`, is not the one expected.
inline utils::Error NotAType(std::string_view type_name, std::string_view what,
                             std::string_view expected) {
  return utils::Error(utils::Sprintf("cannot read %s into %q: not %s", type_name, what, expected));
}

inline utils::Error NotA(simdjson::dom::element value, std::string_view what,
                         std::string_view expected) {
  return NotAType(engine::JsonTypeName(value), what, expected);
}

// Calls `visit(key, value)` for every member of `value`, an object or null (no member);
// stops at the first error. Any other JSON type is an error naming `what`.
template <class Visit>
utils::Error ForEachMember(simdjson::dom::element value, std::string_view what, Visit&& visit) {
  if (value.is_null()) return {};
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return NotA(value, what, "an object");
  for (simdjson::dom::key_value_pair member : object) {
    if (utils::Error err = visit(member.key, member.value)) return err;
  }
  return {};
}

// Replies up to this size keep the per-thread reader's buffers allocated between decodes.
inline constexpr size_t kReusableReaderBytes = 64 * 1024;

// Parses `body` with the calling thread's reader and fills a `T` by `read(root, out)`; gives
// the reader's or `read`'s error.
template <class T, class Read>
utils::Result<T> DecodeReply(std::string_view body, Read&& read) {
  thread_local engine::JsonReader reader;
  T out;
  utils::Error err;
  if (auto root = reader.Parse(body)) {
    err = read(*root, out);
  } else {
    err = root.error();
  }
  reader.ReleaseIfLargerThan(kReusableReaderBytes);
  if (err) return err;
  return out;
}

}  // namespace metrics
