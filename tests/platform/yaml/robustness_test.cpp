// Malformed and hostile documents: each gives a value or an error, never a crash.
#include <gtest/gtest.h>

#include <random>

#include "pkg/utils/format.h"
#include "platform/yaml/decoder.h"

namespace yaml {
namespace {

struct Record {
  std::string text;
  int64_t number = 0;
  bool flag = false;
  utils::Duration span;
};

const Schema<Record> kRecord{"Record",
                             {Key("text", &Record::text), Key("number", &Record::number),
                              Key("flag", &Record::flag), Key("span", &Record::span)}};

// Parses and decodes; returns the error text ("" when none).
std::string Decode(std::string_view text, Record& out) {
  utils::Result<Document> doc = ParseFirstDocument(text);
  if (!doc.ok()) return doc.error().message();
  return DecodeDocument(*doc, out, kRecord).message();
}

TEST(YamlRobustness, DeepNesting) {
  const size_t kDepth = 10000;
  Record r;
  EXPECT_EQ(Decode("text: " + std::string(kDepth - 1, '[') + std::string(kDepth - 1, ']'), r),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string");
  EXPECT_EQ(Decode(std::string(kDepth + 1, '['), r), "yaml: line 1: exceeded max depth of 10000");
  EXPECT_EQ(Decode(std::string(1 << 20, '{'), r), "yaml: line 1: exceeded max depth of 10000");
  std::string block;
  for (size_t i = 0; i < 2000; ++i) block += std::string(i, ' ') + "k:\n";
  EXPECT_EQ(Decode(block, r), "");
}

TEST(YamlRobustness, HugeScalars) {
  Record r;
  std::string big(8 << 20, 'x');
  EXPECT_EQ(Decode("text: " + big, r), "");
  EXPECT_EQ(r.text.size(), big.size());
  EXPECT_EQ(Decode("number: " + std::string(100000, '9'), r),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `9999999...` into int64");
  EXPECT_EQ(Decode("span: 1" + std::string(400, '0') + ".5", r),
            "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!float `1000000...` into "
            "duration");
}

TEST(YamlRobustness, ManyKeysAreNoAliasing) {
  std::string text;
  for (int i = 0; i < 100000; ++i) text.append("k").append(std::to_string(i)).append(": 1\n");
  text.append("number: 5\n");
  Record r;
  EXPECT_EQ(Decode(text, r), "");
  EXPECT_EQ(r.number, 5);
}

// A sequence keeps its first items up to the bound and counts the rest, which are not built
// however much they hold; an alias to an anchor among them is refused, as is a document of
// more nodes than the bound, which no long sequence alone reaches.
TEST(YamlRobustness, LongSequencesAndLargeDocumentsAreBounded) {
  std::string items;
  for (int i = 0; i < 5000; ++i) items += i % 2 ? "a, " : "{k: [1, 2, 3]}, ";
  utils::Result<Document> doc = ParseFirstDocument("list: [" + items + "]\nnumber: 5\n");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  const Node& list = doc->node(doc->node(doc->root()).children[1]);
  EXPECT_EQ(list.children.size(), kMaxSequenceItems);
  EXPECT_EQ(list.items_left_out, 5000 - kMaxSequenceItems);
  EXPECT_LT(doc->size(), 4 * kMaxSequenceItems);

  Record r;
  EXPECT_EQ(Decode("list: [" + items + "&late x]\nnumber: 5\n", r), "");
  EXPECT_EQ(r.number, 5);
  EXPECT_EQ(Decode("list: [" + items + "&late x]\ntext: *late\n", r),
            "yaml: line 2: anchor 'late' is in an item past the first 1000 of its sequence");

  std::string many;
  for (size_t i = 0; i <= kMaxNodes / 2; ++i) many += utils::Sprintf("k%d: 1\n", i);
  EXPECT_EQ(Decode(many, r), utils::Sprintf("yaml: line %d: document holds more than %d nodes",
                                            kMaxNodes / 2, kMaxNodes));
}

TEST(YamlRobustness, BinaryBytesAndUnterminatedQuotes) {
  Record r;
  EXPECT_EQ(Decode(std::string("text: a\0b", 9), r), "yaml: control characters are not allowed");
  EXPECT_EQ(Decode("text: \"abc", r), "yaml: line 1: found unexpected end of stream");
  EXPECT_EQ(Decode("text: 'abc\n\n\n", r), "yaml: line 1: found unexpected end of stream");
  EXPECT_EQ(Decode("\xef\xbb\xbftext: bom", r), "");
  EXPECT_EQ(r.text, "bom");
}

TEST(YamlRobustness, RandomMutationsNeverCrash) {
  const std::string seed =
      "text: &t hello\nnumber: 0x1F\nflag: yes\nspan: 1h30m\n<<: {text: *t}\n"
      "list: [1, 'two', \"three\", {four: 4}]\nblock: |\n  line\n";
  constexpr std::string_view kSyntax = "[]{}:,-&*!|>'\"#%@`\n \t?<";
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text = seed;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      size_t pos = rng() % (text.size() + 1);
      switch (rng() % 3) {
        case 0:
          text.insert(pos, 1, static_cast<char>(rng() % 256));
          break;
        case 1:
          if (pos < text.size()) text.erase(pos, 1);
          break;
        default:
          if (pos < text.size()) text[pos] = kSyntax[rng() % kSyntax.size()];
          break;
      }
    }
    Record r;
    Decode(text, r);  // any outcome but a crash
  }
}

}  // namespace
}  // namespace yaml
