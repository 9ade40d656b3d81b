#include "platform/prom/compressor.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/prom/decompress.h"

namespace prom {
namespace {

// Input in pieces of many sizes, some larger than the output chunks, some empty.
std::vector<std::string> Pieces() {
  std::mt19937 random(3);
  std::vector<std::string> pieces;
  for (size_t size : {0, 1, 100, 70000, 0, 5, 300000, 17}) {
    std::string piece(size, ' ');
    for (char& c : piece) c = static_cast<char>('a' + random() % 4);
    pieces.push_back(piece);
  }
  return pieces;
}

TEST(PromCompressor, StreamsDecodeToTheInput) {
  for (Coding coding : {Coding::kGzip, Coding::kZstd}) {
    auto compressor = NewCompressor(coding);
    ASSERT_TRUE(compressor.ok()) << compressor.error().message();
    std::string input, out;
    for (const std::string& piece : Pieces()) {
      input += piece;
      EXPECT_FALSE((*compressor)->Write(piece, out));
    }
    EXPECT_FALSE((*compressor)->Finish(out));
    EXPECT_LT(out.size(), input.size() / 2);
    EXPECT_EQ(coding == Coding::kGzip ? testing::Gunzip(out) : testing::Unzstd(out), input);
  }
}

TEST(PromCompressor, EmptyStreamIsValid) {
  for (Coding coding : {Coding::kGzip, Coding::kZstd}) {
    auto compressor = NewCompressor(coding);
    ASSERT_TRUE(compressor.ok());
    std::string out;
    EXPECT_FALSE((*compressor)->Finish(out));
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(coding == Coding::kGzip ? testing::Gunzip(out) : testing::Unzstd(out), "");
  }
}

TEST(PromCompressor, IdentityHasNone) {
  auto compressor = NewCompressor(Coding::kIdentity);
  ASSERT_TRUE(compressor.ok());
  EXPECT_EQ(*compressor, nullptr);
}

}  // namespace
}  // namespace prom
