#include "platform/yaml/decoder.h"

#include <gtest/gtest.h>

namespace yaml {
namespace {

struct Inner {
  std::string name;
  int64_t size = 0;
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Outer {
  Inner inner;
  std::string label;
  bool on = false;
  friend bool operator==(const Outer&, const Outer&) = default;
};

const Schema<Inner> kInner{"Inner", {Key("name", &Inner::name), Key("size", &Inner::size)}};
const Schema<Outer> kOuter{
    "Outer",
    {Key("inner", &Outer::inner, kInner), Key("label", &Outer::label), Key("on", &Outer::on)}};

// An Outer written with views, so the tables below hold no owning strings.
struct Want {
  std::string_view name;
  int64_t size = 0;
  std::string_view label;
  bool on = false;
  Outer record() const { return {{std::string(name), size}, std::string(label), on}; }
};

constexpr Want kStart{"start", 7, "start", true};

struct Case {
  std::string_view name;
  std::string_view text;
  Want want;
  std::string_view error = "";
};

TEST(YamlDecoder, MappingsNullsAndMergeKeys) {
  static const Case cases[] = {
      {"empty stream keeps everything", "", kStart},
      {"partial mapping updates only its keys", "inner: {size: 9}", {"start", 9, "start", true}},
      {"unknown keys ignored at every level",
       "x: 1\ninner: {y: 2, name: n}\nLabel: L",
       {"n", 7, "start", true}},
      {"later duplicate wins", "label: a\nlabel: b", {"start", 7, "b", true}},
      {"null field zeroes it", "label: ~\non:", {"start", 7, "", false}},
      {"null record zeroes it", "inner: null", {"", 0, "start", true}},
      {"null document zeroes all", "~", Want{}},
      {"quoted key still matches", "'label': q", {"start", 7, "q", true}},
      {"non-scalar keys ignored", "? [label]\n: x", kStart},
      {"alias value", "a: &v shared\nlabel: *v", {"start", 7, "shared", true}},
      {"merge, own keys win wherever they stand",
       "base: &b {name: base, size: 1}\ninner:\n  size: 2\n  <<: *b",
       {"base", 2, "start", true}},
      {"merge list, earlier wins",
       "a: &a {name: a}\nb: &b {name: b, size: 3}\ninner: {<<: [*a, *b]}",
       {"a", 3, "start", true}},
      {"merge at the top",
       "d: &d {label: merged, on: no}\n<<: *d\non: yes",
       {"start", 7, "merged", true}},
      {"nested merges",
       "a: &a {name: a, size: 1}\nb: &b {<<: *a, size: 2}\ninner: {<<: *b}",
       {"a", 2, "start", true}},
      {"null merge is nothing", "inner: {<<: ~, size: 4}", {"start", 4, "start", true}},
      {"quoted << is an ordinary key", "inner: {'<<': {size: 1}}", kStart},
      {"merge of a scalar is a type error", "inner: {<<: text}", kStart,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `text` into Inner"},
      {"merge list with a non-mapping",
       "inner:\n  <<: [{size: 5}, [1]]",
       {"start", 5, "start", true},
       "yaml: unmarshal errors:\n  line 2: cannot unmarshal !!seq into Inner"},
      {"errors collected in document order, others applied",
       "label: [x]\ninner:\n  size: big\n  name: ok\non: maybe\n",
       {"ok", 7, "start", true},
       "yaml: unmarshal errors:\n"
       "  line 1: cannot unmarshal !!seq into string\n"
       "  line 3: cannot unmarshal !!str `big` into int64\n"
       "  line 5: cannot unmarshal !!str `maybe` into bool"},
      {"a !!null tag that does not fit is no null",
       "label: !!null x\ninner: !!null",
       {"", 0, "x", true}},
      {"record given a scalar", "inner: 5", kStart,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!int `5` into Inner"},
      {"root given a sequence", "- a\n- b", kStart,
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into Outer"},
  };
  for (const Case& c : cases) {
    utils::Result<Document> doc = ParseFirstDocument(c.text);
    ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error().message();
    Outer got = kStart.record();
    utils::Error err = DecodeDocument(*doc, got, kOuter);
    EXPECT_EQ(err.message(), c.error) << c.name;
    EXPECT_EQ(got, c.want.record()) << c.name;
  }
}

TEST(YamlDecoder, ListsOfTexts) {
  struct Lists {
    std::vector<std::string> items{"start"};
  };
  const Schema<Lists> schema{"Lists", {Key("items", &Lists::items)}};
  struct ListCase {
    std::string_view name, text;
    std::vector<std::string> want;
    std::string_view error = "";
  } cases[] = {
      {"block sequence", "items:\n  - a\n  - 'b c'\n  - 3\n", {"a", "b c", "3"}},
      {"flow sequence, aliases", "x: &x shared\nitems: [*x, *x]", {"shared", "shared"}},
      {"null gives none", "items: ~", {}},
      {"empty sequence", "items: []", {}},
      {"a null item is empty text", "items: [a, ~]", {"a", ""}},
      {"a scalar is no list",
       "items: abc",
       {"start"},
       "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `abc` into []string"},
      {"items that are no scalars are left out",
       "items:\n  - a\n  - {k: v}\n  - [b]\n  - c\n",
       {"a", "c"},
       "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!map into string\n"
       "  line 4: cannot unmarshal !!seq into string"},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.name);
    utils::Result<Document> doc = ParseFirstDocument(c.text);
    ASSERT_TRUE(doc) << doc.error().message();
    Lists got;
    EXPECT_EQ(DecodeDocument(*doc, got, schema).message(), c.error);
    EXPECT_EQ(got.items, c.want);
  }
}

TEST(YamlDecoder, ShortValueCutsLongValuesByCharacter) {
  EXPECT_EQ(ShortValue(""), "");
  EXPECT_EQ(ShortValue("abcdefghij"), "abcdefghij");   // 10 characters: whole
  EXPECT_EQ(ShortValue("abcdefghijk"), "abcdefg...");  // 11: cut
  EXPECT_EQ(ShortValue("ääääääääää"), "ääääääääää");
  EXPECT_EQ(ShortValue("äääääääääää"), "äääääää...");
}

TEST(YamlDecoder, ExcessiveAliasingVoidsTheDecoding) {
  // Each level merges the previous one ten times over: 10^8 visits if followed naively.
  std::string text = "l0: &l0 {name: x, size: 1}\n";
  for (int i = 1; i <= 8; ++i) {
    std::string level = std::to_string(i);
    std::string prev = "*l";
    prev += std::to_string(i - 1);
    text.append("l").append(level).append(": &l").append(level).append(" {<<: [").append(prev);
    for (int j = 1; j < 10; ++j) text.append(", ").append(prev);
    text.append("]}\n");
  }
  text.append("label: changed\ninner: {<<: *l8}\n");
  utils::Result<Document> doc = ParseFirstDocument(text);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  Outer got = kStart.record();
  utils::Error err = DecodeDocument(*doc, got, kOuter);
  EXPECT_EQ(err.message(), "yaml: document contains excessive aliasing");
  EXPECT_EQ(got, kStart.record());
}

TEST(YamlDecoder, LongMergeChainIsRefusedNotOverflowed) {
  std::string text = "m0: &m0 {size: 1}\n";
  const int kChain = 5000;
  for (int i = 1; i <= kChain; ++i) {
    std::string level = std::to_string(i);
    text.append("m").append(level).append(": &m").append(level).append(" {<<: *m");
    text.append(std::to_string(i - 1)).append("}\n");
  }
  text.append("inner: {<<: *m").append(std::to_string(kChain)).append("}\n");
  utils::Result<Document> doc = ParseFirstDocument(text);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  Outer got = kStart.record();
  utils::Error err = DecodeDocument(*doc, got, kOuter);
  EXPECT_NE(err.message().find("merge keys nested more than"), std::string::npos) << err.message();
  EXPECT_EQ(got, kStart.record());
}

}  // namespace
}  // namespace yaml
