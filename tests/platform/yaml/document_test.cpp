#include "platform/yaml/document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace yaml {
namespace {

Document MustParse(std::string_view text) {
  utils::Result<Document> doc = ParseFirstDocument(text);
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  return doc.ok() ? std::move(doc).value() : Document{};
}

// The value node of `key` in the mapping `map`.
NodeId Lookup(const Document& doc, NodeId map, std::string_view key) {
  const std::span<const NodeId> kv = doc.node(map).children;
  for (size_t i = 0; i + 1 < kv.size(); i += 2) {
    if (doc.node(kv[i]).value == key) return kv[i + 1];
  }
  return kNoNode;
}

TEST(YamlDocument, BuildsTreeWithTagsAndLines) {
  Document doc = MustParse("a: 1\nb:\n  - 'x'\n  - ~\nc: {d: yes}\n");
  const Node& root = doc.node(doc.root());
  EXPECT_EQ(root.kind, Kind::kMapping);
  EXPECT_EQ(root.tag, "!!map");
  EXPECT_EQ(root.children.size(), 6u);

  const Node& a = doc.node(Lookup(doc, doc.root(), "a"));
  EXPECT_EQ(a.tag, "!!int");
  EXPECT_EQ(a.scalar.integer, 1);
  EXPECT_EQ(a.line, 1);

  const Node& b = doc.node(Lookup(doc, doc.root(), "b"));
  ASSERT_EQ(b.kind, Kind::kSequence);
  EXPECT_EQ(b.line, 3);
  EXPECT_EQ(doc.node(b.children[0]).tag, "!!str");  // quoted: always a string
  EXPECT_EQ(doc.node(b.children[1]).tag, "!!null");
  EXPECT_EQ(doc.node(b.children[1]).line, 4);

  const Node& d = doc.node(Lookup(doc, Lookup(doc, doc.root(), "c"), "d"));
  EXPECT_EQ(d.tag, "!!bool");
  EXPECT_TRUE(d.scalar.boolean);
}

TEST(YamlDocument, QuotedAndTaggedScalars) {
  Document doc = MustParse(
      "a: \"1\"\nb: !!int \"0x10\"\nc: ! 12\nd: !local 12\ne: |\n  text\nf: !!bool maybe\n");
  auto at = [&](std::string_view k) -> Node { return doc.node(Lookup(doc, doc.root(), k)); };
  EXPECT_EQ(at("a").tag, "!!str");
  EXPECT_EQ(at("b").tag, "!!int");
  EXPECT_EQ(at("b").scalar.integer, 16);
  EXPECT_EQ(at("c").tag, "!!str");
  EXPECT_EQ(at("d").tag, "!local");
  EXPECT_EQ(at("e").value, "text\n");
  EXPECT_EQ(at("f").tag, "!!bool");
  EXPECT_FALSE(at("f").valid);
}

TEST(YamlDocument, AliasIsTheAnchoredNode) {
  Document doc = MustParse("base: &b {x: 1}\nuse: *b\nname: &n hi\nagain: *n\n");
  EXPECT_EQ(Lookup(doc, doc.root(), "use"), Lookup(doc, doc.root(), "base"));
  EXPECT_EQ(Lookup(doc, doc.root(), "again"), Lookup(doc, doc.root(), "name"));
}

TEST(YamlDocument, AnchorRedefinedLaterTakesOverForLaterAliases) {
  Document doc = MustParse("a: &x 1\nb: *x\nc: &x 2\nd: *x\n");
  EXPECT_EQ(doc.node(Lookup(doc, doc.root(), "b")).value, "1");
  EXPECT_EQ(doc.node(Lookup(doc, doc.root(), "d")).value, "2");
}

TEST(YamlDocument, NoDocumentIsEmpty) {
  for (std::string_view text : {"", "# only a comment\n", "\n\n   \n"}) {
    EXPECT_TRUE(MustParse(text).empty()) << text;
  }
  Document null_doc = MustParse("---\n");
  ASSERT_FALSE(null_doc.empty());
  EXPECT_EQ(null_doc.node(null_doc.root()).tag, "!!null");
}

TEST(YamlDocument, ReadsOnlyTheFirstDocument) {
  Document doc = MustParse("a: 1\n---\na: 2\n---\n[unclosed\n");
  EXPECT_EQ(doc.node(Lookup(doc, doc.root(), "a")).value, "1");
}

struct ErrorCase {
  std::string_view text;
  std::string_view error;
};

TEST(YamlDocument, SyntaxErrorsNameLineAndProblem) {
  const ErrorCase cases[] = {
      {"a: b: c\n", "yaml: line 1: mapping values are not allowed in this context"},
      {"port: 1\naddress: [\n", "yaml: line 3: did not find expected node content"},
      {"log:\n  level: x\n bad: 1\n", "yaml: line 3: did not find expected key"},
      // An unterminated quote is reported where it opens, not at the end of the input.
      {"a: \"abc\nb: 1\nc: 2\n", "yaml: line 1: found unexpected end of stream"},
      {"a: 'abc", "yaml: line 1: found unexpected end of stream"},
      {"a:\n\tb: 1\n", "yaml: line 2: found character that cannot start any token"},
      {"a: *nowhere\n", "yaml: line 1: unknown anchor 'nowhere' referenced"},
      {"a: &s [*s]\n", "yaml: line 1: unknown anchor 's' referenced"},
      {"a: \x01\n", "yaml: control characters are not allowed"},
      {"a: \xff\xfe\xfd\n", "yaml: invalid leading UTF-8 octet"},
  };
  for (const ErrorCase& c : cases) {
    utils::Result<Document> doc = ParseFirstDocument(c.text);
    ASSERT_FALSE(doc.ok()) << c.text;
    EXPECT_EQ(doc.error().message(), c.error) << c.text;
  }
}

TEST(YamlDocument, ReadsFromASourceInSmallPieces) {
  std::string text = "a: 1\nb: [x, y]\n---\nc: 3\n";
  size_t pos = 0;
  Source one_byte = [&](char* buffer, size_t size) -> utils::Result<size_t> {
    size_t n = std::min<size_t>({size, 1, text.size() - pos});
    std::memcpy(buffer, text.data() + pos, n);
    pos += n;
    return n;
  };
  utils::Result<Document> doc = ParseFirstDocument(one_byte);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->node(Lookup(*doc, doc->root(), "a")).value, "1");
  EXPECT_EQ(Lookup(*doc, doc->root(), "c"), kNoNode);
}

TEST(YamlDocument, FailingSourceGivesItsOwnError) {
  Source broken = [](char*, size_t) -> utils::Result<size_t> {
    return utils::Error("read /x: Is a directory");
  };
  utils::Result<Document> doc = ParseFirstDocument(broken);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().message(), "read /x: Is a directory");
}

}  // namespace
}  // namespace yaml
