#include "platform/prom/compressor.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/prom/decompress.h"

namespace prom {
namespace {

// `size` bytes drawn from the first `alphabet` letters: 4 compresses well, 256 not at all.
std::string RandomText(size_t size, int alphabet) {
  std::mt19937 random(3);
  std::string text(size, ' ');
  for (char& c : text)
    c = static_cast<char>(alphabet == 256 ? random() : 'a' + random() % alphabet);
  return text;
}

std::string Decode(Coding coding, const std::string& data) {
  return coding == Coding::kGzip ? testing::Gunzip(data) : testing::Unzstd(data);
}

// Each coding's output decodes, with an independent decoder, to exactly the input: empty, tiny,
// larger than any internal block, and incompressible input that needs the worst-case bound.
TEST(PromCompressor, DecodesToTheInput) {
  struct Case {
    const char* name;
    std::string input;
    bool shrinks;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"one byte", "x", false},
      {"compressible", RandomText(700000, 4), true},
      {"incompressible", RandomText(300000, 256), false},
  };
  for (Coding coding : {Coding::kGzip, Coding::kZstd}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(CodingName(coding)) + ", " + c.name);
      utils::Result<std::string> out = Compress(coding, c.input);
      ASSERT_TRUE(out.ok()) << out.error().message();
      EXPECT_FALSE(out->empty());
      if (c.shrinks) {
        EXPECT_LT(out->size(), c.input.size() / 2);
      }
      EXPECT_EQ(Decode(coding, *out), c.input);
    }
  }
}

TEST(PromCompressor, GzipHasTheGzipHeader) {
  utils::Result<std::string> out = Compress(Coding::kGzip, "text");
  ASSERT_TRUE(out.ok());
  ASSERT_GE(out->size(), 18u);
  EXPECT_EQ(out->substr(0, 3), "\x1f\x8b\x08");
}

TEST(PromCompressor, IdentityIsTheBodyItself) {
  utils::Result<std::string> out = Compress(Coding::kIdentity, "text");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, "text");
}

}  // namespace
}  // namespace prom
