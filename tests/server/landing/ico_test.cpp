// Reads the icon file field by field, as an image decoder would.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/favicon.h"

namespace {

// Puts `width` bytes together with the least significant first: the image size 4264 is stored as
// A8 10 00 00, read as 0xA8 + (0x10 << 8) = 168 + 4096. `width` may be at most 4, the size of the
// result, and the caller must keep offset + width inside the view, since operator[] does not
// check.
uint32_t Le(std::string_view bytes, size_t offset, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    // Where char is signed, a byte such as 0xA8 would widen to 0xFFFFFFA8 and set the upper bits,
    // so it goes through unsigned char first.
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  return value;
}

// Offsets follow from the sizes before them: 6 header bytes, a 16-byte directory entry up to 22,
// 40 bytes of bitmap info up to 62, then 4096 pixel bytes up to 4158, where the mask starts.
constexpr size_t kDirectory = 6;
constexpr size_t kInfo = 22;
constexpr size_t kPixels = kInfo + 40;
constexpr size_t kMask = kPixels + 32 * 32 * 4;

// Alpha of the pixel at column x of row y counted from the top.
unsigned Alpha(std::string_view ico, int x, int y) {
  size_t stored_row = static_cast<size_t>(31 - y);  // rows are stored bottom first
  // Alpha is the last of a pixel's four bytes. Pixel (0, 0) lies in stored row 31, so its alpha is
  // at 62 + 992 * 4 + 3 = 4033.
  return static_cast<unsigned char>(ico[kPixels + (stored_row * 32 + x) * 4 + 3]);
}

bool MaskBit(std::string_view ico, int x, int y) {
  size_t stored_row = static_cast<size_t>(31 - y);
  // A mask row is 32 bits, so 4 bytes with no padding. The leftmost pixel is the top bit of its
  // byte: x = 10 reads byte 1, bit 5.
  unsigned char byte = static_cast<unsigned char>(ico[kMask + stored_row * 4 + x / 8]);
  return (byte >> (7 - x % 8)) & 1;
}

TEST(LandingIcon, HeaderDirectoryAndBitmapInfoHoldTheirFields) {
  std::string_view ico = server::FaviconIco();
  // Fatal on purpose, because the reads below index the view without a bounds check.
  ASSERT_EQ(ico.size(), 4286u);
  struct Field {
    const char* name;
    size_t offset;
    size_t width;
    uint32_t want;
  };
  const Field fields[] = {
      {"reserved", 0, 2, 0},
      {"type icon", 2, 2, 1},
      {"image count", 4, 2, 1},
      {"entry width", kDirectory + 0, 1, 32},
      {"entry height", kDirectory + 1, 1, 32},
      {"entry palette colours", kDirectory + 2, 1, 0},
      {"entry reserved", kDirectory + 3, 1, 0},
      {"entry planes", kDirectory + 4, 2, 1},
      {"entry bits per pixel", kDirectory + 6, 2, 32},
      {"entry image bytes", kDirectory + 8, 4, 4264},
      {"entry image offset", kDirectory + 12, 4, 22},
      {"info size", kInfo + 0, 4, 40},
      {"info width", kInfo + 4, 4, 32},
      {"info height, colour plus mask", kInfo + 8, 4, 64},
      {"info planes", kInfo + 12, 2, 1},
      {"info bits per pixel", kInfo + 14, 2, 32},
      {"info compression none", kInfo + 16, 4, 0},
      {"info pixel bytes", kInfo + 20, 4, 4096},
      {"info x pixels per metre", kInfo + 24, 4, 8504},
      {"info y pixels per metre", kInfo + 28, 4, 8504},
      {"info palette colours used", kInfo + 32, 4, 0},
      {"info important colours", kInfo + 36, 4, 0},
  };
  for (const Field& f : fields) EXPECT_EQ(Le(ico, f.offset, f.width), f.want) << f.name;
  EXPECT_EQ(kMask + 32 * 4, ico.size()) << "pixels and mask fill the rest exactly";
}

TEST(LandingIcon, MaskMarksExactlyTheTransparentPixels) {
  std::string_view ico = server::FaviconIco();
  ASSERT_EQ(ico.size(), 4286u);
  int transparent = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Only alpha 0 may set the mask bit; a partly transparent edge pixel must leave it clear.
      EXPECT_EQ(MaskBit(ico, x, y), Alpha(ico, x, y) == 0) << "pixel " << x << "," << y;
      transparent += Alpha(ico, x, y) == 0;
    }
  }
  // The rounded tile leaves the corners clear and covers the middle.
  EXPECT_EQ(Alpha(ico, 0, 0), 0u);
  EXPECT_EQ(Alpha(ico, 31, 31), 0u);
  EXPECT_EQ(Alpha(ico, 16, 16), 255u);
  EXPECT_GT(transparent, 0);
  // The bound is 256, so between 1 and 255 clear pixels pass.
  EXPECT_LT(transparent, 32 * 32 / 4);
}

TEST(LandingIcon, FaviconHandlerServesTheBytesForAnyMethod) {
  server::favicon icon{server::FaviconIco()};
  for (auto method : {boost::beast::http::verb::get, boost::beast::http::verb::post,
                      boost::beast::http::verb::delete_}) {
    // 11 is Beast's number for HTTP/1.1. The handler is called directly, so no routing is involved
    // here.
    http::Request request(method, "/favicon.ico", 11);
    http::Response response;
    icon.ServeHTTP(response, request);
    EXPECT_EQ(response.message.result_int(), 200u);
    EXPECT_EQ(response.message[boost::beast::http::field::content_type], "image/x-icon");
    EXPECT_EQ(response.message.body(), server::FaviconIco());
  }
}

TEST(LandingIcon, CommittedBytesAreWhatTheDrawingScriptWrites) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  std::string command =
      std::string("python3 ") + BW_SOURCE_DIR + "/tools/icon/make_icon.py --check";
  // Any nonzero status fails the test, including one from a script that could not run.
  EXPECT_EQ(std::system(command.c_str()), 0) << "run tools/icon/make_icon.py and commit the result";
}

}  // namespace
