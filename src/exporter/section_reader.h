// Reading one section of the configuration file on its own terms: each key is decoded by
// itself, so that a refused value keeps that key's default and is reported with the key and
// the reason, while the other keys still apply. Problems of the document as a whole (a syntax
// error, a document that is no mapping) belong to the other readings of the file, which report
// them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/utils/duration.h"
#include "pkg/utils/format.h"
#include "platform/yaml/decoder.h"
#include "platform/yaml/document.h"

namespace exporter {

// A key of a section whose value, or one item of whose list, was refused.
struct KeyProblem {
  std::string key;           // "stats_concurrency", or the section's own key for the section
  std::string reason;        // what is wrong with the value
  std::string default_text;  // the value kept instead; empty for a list item left out
  friend bool operator==(const KeyProblem&, const KeyProblem&) = default;
};

// The reason a decoded value is refused, or nothing.
template <class V>
using Check = std::function<std::optional<std::string>(const V&)>;

inline std::string DefaultText(int64_t value) { return utils::Sprintf("%d", value); }
inline std::string DefaultText(bool value) { return value ? "true" : "false"; }
inline std::string DefaultText(utils::Duration value) { return utils::FormatDuration(value); }
inline std::string DefaultText(const std::string& value) { return value; }

inline constexpr char kAllDefaults[] = "the defaults of every key";

// What one reading of section record `R` collects while the decoder walks the document.
template <class R>
class SectionReading {
 public:
  // `defaults` are the values a refused key keeps: the record's own defaults, or those a
  // record of a list inherits from its section.
  explicit SectionReading(const yaml::Document& doc, R defaults = R{})
      : doc_(doc), defaults_(std::move(defaults)) {}

  const yaml::Document& doc() const { return doc_; }
  const R& defaults() const { return defaults_; }
  std::vector<KeyProblem>& problems() { return problems_; }

  // A key decoded on its own, so that its type error or refused value names it and touches no
  // other key; a refused value puts the key back to its default.
  template <class V>
  yaml::Field<R> CheckedKey(std::string_view key, V R::*member, Check<V> check = {}) {
    return {key, [this, key, member, check](yaml::Decoder&, yaml::NodeId id, R& out) {
              const V fallback = defaults_.*member;
              V value = fallback;
              std::optional<std::string> reason = DecodeAlone(id, value);
              if (!reason && check) reason = check(value);
              if (reason) {
                problems_.push_back({std::string(key), *reason, DefaultText(fallback)});
                value = fallback;
              }
              out.*member = value;
            }};
  }

  // Decodes `id` into `value` by a decoder of its own: its first type error, or nothing.
  template <class V>
  std::optional<std::string> DecodeAlone(yaml::NodeId id, V& value) {
    yaml::Decoder one(doc_);
    one.Decode(id, value);
    if (one.type_errors().empty()) return std::nullopt;
    return one.type_errors().front();
  }

 private:
  const yaml::Document& doc_;
  const R defaults_;
  std::vector<KeyProblem> problems_;
};

// Reads the mapping under `section_key` of the first document of `text` over `config`, by the
// fields `fields` builds for the reading; `type_name` names the record in type errors.
template <class R>
std::vector<KeyProblem> ReadSection(std::string_view text, std::string_view section_key,
                                    std::string_view type_name,
                                    std::vector<yaml::Field<R>> (*fields)(SectionReading<R>&),
                                    R& config) {
  utils::Result<yaml::Document> doc = yaml::ParseFirstDocument(text);
  if (!doc.ok() || doc->empty()) return {};
  SectionReading<R> reading(*doc);
  const yaml::Schema<R> section{type_name, fields(reading)};
  // The file's top level, of which this reading only knows the section.
  struct File {
    R section;
  };
  // The section decoded by a decoder of its own: what that decoder reports is about the
  // section as a whole (not a mapping), since every key reports on its own.
  const yaml::Schema<File> file_schema{
      "exporter.File",
      {{section_key, [&](yaml::Decoder&, yaml::NodeId id, File& out) {
          yaml::Decoder whole(reading.doc());
          whole.Decode(id, out.section, section);
          for (const std::string& error : whole.type_errors()) {
            reading.problems().push_back({std::string(section_key), error, kAllDefaults});
          }
          if (whole.failed()) {
            reading.problems().push_back(
                {std::string(section_key), whole.Result().message(), kAllDefaults});
            out.section = R{};
          }
        }}}};
  File file{config};
  (void)yaml::DecodeDocument(*doc, file, file_schema);
  config = std::move(file.section);
  return std::move(reading.problems());
}

}  // namespace exporter
