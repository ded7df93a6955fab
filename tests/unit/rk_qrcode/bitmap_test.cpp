// The BMP writer against files laid out by hand from the format's numbers: header fields at
// their offsets, padded rows stored bottom-up, 5-5-5 / BGR / 32-bit pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rk_bitmap.h"
#include "rk_files.h"
#include "rk_test_board.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the lowest byte first, as BMP stores its numbers: 70 in 4 bytes becomes 46 00 00 00 in
// hex.
void put(Bytes& b, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A BMP header written field by field from the format table.
Bytes expected_header(uint32_t w, uint32_t h, uint16_t bpp, uint32_t image) {
  // The 14-byte file header and the 40-byte info header make 54. Fields not set below stay 0,
  // among them the compression field, where 0 means uncompressed.
  Bytes b(54, 0);
  b[0] = 'B';
  b[1] = 'M';
  put(b, 2, 54 + image, 4);
  put(b, 10, 54, 4);
  put(b, 14, 40, 4);
  put(b, 18, w, 4);
  // A positive height tells readers that the bottom row comes first.
  put(b, 22, h, 4);
  put(b, 26, 1, 2);
  put(b, 28, bpp, 2);
  put(b, 34, image, 4);
  return b;
}

class Bitmap : public rk::test::BoardRootTest {
 protected:
  // The placeholder file makes the /tmp folder exist under the root, so the writer can create its
  // picture there.
  void SetUp() override { board.write("/tmp/.keep", ""); }
  // If no file was written the result is empty, so the comparison fails without reading a missing
  // value.
  Bytes saved(const RkBitmap* bmp) {
    vd_g_SaveBitmap(bmp, "/tmp/t.bmp");
    return rk::platform::read_file("/tmp/t.bmp").value_or(Bytes{});
  }
};

TEST_F(Bitmap, SixteenBitRowsArePaddedAndStoredBottomUp) {
  // 3 x 2 at 16 bits: 6 bytes of pixels per row, stride 8.
  RkBitmap* bmp = st_g_CreateBitmap(3, 2, 16);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->stride, 8u);
  EXPECT_EQ(bmp->imageSize, 16u);
  vd_SetBitmapPixel(bmp, 0, 0, 0xFFFFFF);  // top-left white
  // Each 8-bit channel loses its low three bits: 0xFF >> 3 is 31 and 0x80 >> 3 is 16.
  vd_SetBitmapPixel(bmp, 2, 1, 0xFF8000);  // bottom-right orange: r 31, g 16, b 0
  // x = 3 equals the width, the first column outside. Written anyway, it would land in the top
  // row's padding, which must stay 0.
  vd_SetBitmapPixel(bmp, 3, 0, 0xFFFFFF);  // outside: ignored
  vd_SetBitmapPixel(bmp, 0, 2, 0xFFFFFF);
  Bytes want = expected_header(3, 2, 16, 16);
  // Pixel 2 starts at byte 4 of its row; bytes 6 and 7 are padding.
  Bytes bottom = {0, 0, 0, 0, 0x00, 0x7E, 0, 0};  // (31 << 10 | 16 << 5) = 0x7E00
  Bytes top = {0xFF, 0x7F, 0, 0, 0, 0, 0, 0};
  want.insert(want.end(), bottom.begin(), bottom.end());
  want.insert(want.end(), top.begin(), top.end());
  EXPECT_EQ(saved(bmp), want);
  vd_g_FreeBitmap(bmp);
}

TEST_F(Bitmap, TwentyFourAndThirtyTwoBitPixels) {
  RkBitmap* b24 = st_g_CreateBitmap(1, 1, 24);
  ASSERT_NE(b24, nullptr);
  vd_SetBitmapPixel(b24, 0, 0, 0x112233);
  Bytes want = expected_header(1, 1, 24, 4);
  // The colour is given as 0xRRGGBB and stored blue first; one padding byte brings the row from 3
  // to 4.
  for (uint8_t v : {0x33, 0x22, 0x11, 0x00}) want.push_back(v);
  EXPECT_EQ(saved(b24), want);
  vd_g_FreeBitmap(b24);

  RkBitmap* b32 = st_g_CreateBitmap(2, 1, 32);
  ASSERT_NE(b32, nullptr);
  vd_SetBitmapPixel(b32, 1, 0, 0xA1B2C3);
  want = expected_header(2, 1, 32, 8);
  // The first pixel was never set and reads as 0, so a new bitmap starts out black. The fourth
  // byte of a pixel stays 0.
  for (uint8_t v : {0, 0, 0, 0, 0xC3, 0xB2, 0xA1, 0x00}) want.push_back(v);
  EXPECT_EQ(saved(b32), want);
  vd_g_FreeBitmap(b32);
}

struct Dims {
  uint32_t w, h;
  uint16_t bpp;
};
class BitmapRefused : public ::testing::TestWithParam<Dims> {};

TEST_P(BitmapRefused, NoRecord) {
  EXPECT_EQ(st_g_CreateBitmap(GetParam().w, GetParam().h, GetParam().bpp), nullptr);
}

// Each case breaks one rule: a zero side, a side above 4096, or a depth that is not accepted.
INSTANTIATE_TEST_SUITE_P(Table, BitmapRefused,
                         ::testing::Values(Dims{0, 1, 16}, Dims{1, 0, 16}, Dims{4097, 1, 24}, Dims{1, 4097, 24},
                                           Dims{1, 1, 8}, Dims{1, 1, 15}));

TEST_F(Bitmap, LargestAcceptedSideAndStrideRule) {
  RkBitmap* bmp = st_g_CreateBitmap(4096, 1, 24);
  ASSERT_NE(bmp, nullptr);
  // 12288 is already a multiple of 4, so nothing is added.
  EXPECT_EQ(bmp->stride, 4096u * 3u);
  vd_g_FreeBitmap(bmp);
  bmp = st_g_CreateBitmap(5, 1, 24);  // 15 bytes -> 16
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->stride, 16u);
  vd_g_FreeBitmap(bmp);
}

TEST_F(Bitmap, NothingWrittenForAMissingBitmapOrPath) {
  vd_g_SaveBitmap(nullptr, "/tmp/t.bmp");
  EXPECT_FALSE(board.exists("/tmp/t.bmp"));
  RkBitmap* bmp = st_g_CreateBitmap(1, 1, 16);
  vd_g_SaveBitmap(bmp, nullptr);
  vd_g_SaveBitmap(bmp, "");
  vd_g_FreeBitmap(bmp);
  uint8_t four[4] = {1, 2, 3, 4};
  // Three bytes are written, low byte first: 0xAA is dropped and the fourth element keeps its 4.
  vd_SerializeLittleEndianU3(four, 0xAABBCCDD);
  EXPECT_EQ(Bytes(four, four + 4), (Bytes{0xDD, 0xCC, 0xBB, 4}));
  vd_SerializeLittleEndianU4(nullptr, 1);  // no crash
}

}  // namespace
