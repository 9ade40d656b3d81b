// Decoding of a document into records whose fields carry YAML keys.
//
//   const yaml::Schema<Limits> kLimits{"Limits", {yaml::Key("size", &Limits::size)}};
//   utils::Error err = yaml::DecodeDocument(doc, limits, kLimits);
//
// A mapping updates only the fields whose keys it holds; unknown keys are ignored; a key given
// twice takes its later value; merge keys ("<<") are honoured, the mapping's own keys winning
// over merged ones. A null value sets a field, or a whole record, to its zero value. A value of
// the wrong type leaves its field as it was and decoding goes on; the error returned at the end
// lists every such failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/utils/duration.h"
#include "pkg/utils/result.h"
#include "platform/yaml/document.h"

namespace yaml {

class Decoder;

template <class T>
struct Field {
  std::string_view key;
  std::function<void(Decoder&, NodeId, T&)> decode;
};

// A record as the decoder sees it: its type's name (for error texts) and its keyed fields.
template <class T>
struct Schema {
  std::string_view type_name;
  std::vector<Field<T>> fields;
};

class Decoder {
 public:
  explicit Decoder(const Document& doc) : doc_(doc) {}

  // Text fields take any scalar as its text.
  void Decode(NodeId id, std::string& out);
  // Integers, and floats truncated toward zero; out of range is a type error.
  void Decode(NodeId id, int64_t& out);
  // The YAML 1.1 boolean words only.
  void Decode(NodeId id, bool& out);
  // Duration texts ("1h30m"), or integers (nanoseconds), or floats truncated.
  void Decode(NodeId id, utils::Duration& out);
  // A sequence of scalars, each taken as its text; an item that is no scalar is a type error
  // and is left out. A null gives the empty list.
  void Decode(NodeId id, std::vector<std::string>& out);

  template <class T>
  void Decode(NodeId id, T& out, const Schema<T>& schema) {
    DecodeMapping(
        id, schema.type_name, [&out] { out = T{}; },
        [&](std::string_view key, NodeId value) {
          for (const Field<T>& field : schema.fields) {
            if (field.key == key) field.decode(*this, value, out);
          }
        });
  }

  // True once a problem has made the whole decoding void.
  bool failed() const { return static_cast<bool>(fatal_); }
  // The problem that voided the decoding, else all type errors in one error, else none.
  utils::Error Result() const;
  // The type errors so far, one text each ("line 3: cannot unmarshal ...").
  const std::vector<std::string>& type_errors() const { return type_errors_; }

 private:
  using ZeroFn = std::function<void()>;
  using FieldFn = std::function<void(std::string_view key, NodeId value)>;

  void DecodeMapping(NodeId id, std::string_view type_name, const ZeroFn& zero,
                     const FieldFn& field);
  void Merge(NodeId source, std::string_view type_name, const ZeroFn& zero, const FieldFn& field);
  bool Spend(const Node& mapping);
  void TypeError(const Node& node, std::string_view type_name);
  Node node(NodeId id) const { return doc_.node(id); }

  const Document& doc_;
  std::vector<std::string> type_errors_;
  utils::Error fatal_;
  size_t entries_visited_ = 0;  // guards against aliases multiplying the work
  int depth_ = 0;               // nesting of mappings being decoded
};

// A field decoded by the decoder's own rules for its type.
template <class T, class M>
Field<T> Key(std::string_view key, M T::*member) {
  return {key, [member](Decoder& d, NodeId id, T& out) { d.Decode(id, out.*member); }};
}

// A nested record; `schema` must outlive the returned field.
template <class T, class M>
Field<T> Key(std::string_view key, M T::*member, const Schema<M>& schema) {
  return {key,
          [member, &schema](Decoder& d, NodeId id, T& out) { d.Decode(id, out.*member, schema); }};
}

// Decodes the document's root into `out`. An empty document leaves `out` as it is; a problem
// that voids the decoding (too much aliasing) leaves it as it is too.
template <class T>
utils::Error DecodeDocument(const Document& doc, T& out, const Schema<T>& schema) {
  if (doc.empty()) return {};
  T result = out;
  Decoder decoder(doc);
  decoder.Decode(doc.root(), result, schema);
  if (!decoder.failed()) out = std::move(result);
  return decoder.Result();
}

// The value as a type error shows it: at most ten characters, else the first seven and "...".
std::string ShortValue(std::string_view value);

}  // namespace yaml
