// The meaning of YAML scalars, untagged and under each standard tag.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "platform/yaml/scalar.h"

namespace {

constexpr yaml::Tag kTags[] = {yaml::Tag::kNull,  yaml::Tag::kBool,   yaml::Tag::kInt,
                               yaml::Tag::kFloat, yaml::Tag::kStr,    yaml::Tag::kTimestamp,
                               yaml::Tag::kMerge, yaml::Tag::kBinary, yaml::Tag::kSeq,
                               yaml::Tag::kMap};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  yaml::Scalar plain = yaml::ResolvePlain(text);
  for (yaml::Tag tag : kTags) {
    yaml::TaggedScalar tagged = yaml::ResolveTagged(tag, text);
    FUZZ_CHECK(tagged.scalar.tag == tag);
    // Text that resolves to a tag on its own is valid under that tag, with the same value.
    if (plain.tag == tag) {
      FUZZ_CHECK(tagged.valid);
      FUZZ_CHECK(tagged.scalar.integer == plain.integer);
      FUZZ_CHECK(tagged.scalar.boolean == plain.boolean);
    }
  }
  return 0;
}
