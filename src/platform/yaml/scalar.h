// Resolution of untagged plain scalars by the YAML 1.1 rules: null words, boolean words,
// integers (decimal, 0x, 0o, leading-0 octal, 0b, underscores ignored), floats, timestamps,
// the merge key; everything else is a string.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace yaml {

enum class Tag { kNull, kBool, kInt, kFloat, kStr, kTimestamp, kMerge, kBinary, kSeq, kMap };

// The short form of a standard tag, as error texts show it: "!!int", "!!map".
std::string_view TagName(Tag tag);

// The standard tag named by a full tag ("tag:yaml.org,2002:int"); empty for any other tag.
std::optional<Tag> StandardTag(std::string_view full_tag);

struct Scalar {
  Tag tag = Tag::kStr;
  bool boolean = false;            // kBool
  std::optional<int64_t> integer;  // kInt; empty when the value lies outside int64
  double number = 0;               // kFloat
};

// What an untagged plain scalar means.
Scalar ResolvePlain(std::string_view text);

// What a scalar means under an explicit standard tag: the value resolved as plain text when
// that gives the tag (an integer under !!float becomes a float); any other text keeps the tag
// and carries no value (`valid` false).
struct TaggedScalar {
  Scalar scalar;
  bool valid = true;
};
TaggedScalar ResolveTagged(Tag tag, std::string_view text);

}  // namespace yaml
