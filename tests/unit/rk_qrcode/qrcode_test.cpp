// The QR picture (size and pixel values of a 15-digit IMEI symbol), the binding text
// against vectors computed separately (Python's base64 and a hand-written encoder), and
// the information lines' bound.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "rk_files.h"
#include "rk_qrcode.h"
#include "rk_test_board.h"

namespace {

class QrPicture : public rk::test::BoardRootTest {
 protected:
  void SetUp() override { board.write("/sdcard/mmcblk0p1/.keep", ""); }
};

TEST_F(QrPicture, FifteenDigitImeiGivesA126PixelPictureOfTwoColours) {
  ASSERT_EQ(rk_qrencode("861234567890123", 15, "/sdcard/mmcblk0p1/QR.bmp"), 0);
  const auto file = rk::platform::read_file("/sdcard/mmcblk0p1/QR.bmp");
  ASSERT_TRUE(file.has_value());
  ASSERT_EQ(file->size(), 54u + 252u * 126u);
  const auto u32 = [&](size_t at) {
    return (*file)[at] | (*file)[at + 1] << 8 | (*file)[at + 2] << 16 | static_cast<uint32_t>((*file)[at + 3]) << 24;
  };
  EXPECT_EQ(u32(18), 126u);
  EXPECT_EQ(u32(22), 126u);
  EXPECT_EQ((*file)[28], 16);
  std::set<unsigned> pixels;
  for (size_t at = 54; at + 1 < file->size(); at += 2) pixels.insert((*file)[at] | (*file)[at + 1] << 8);
  EXPECT_EQ(pixels, (std::set<unsigned>{0x0000, 0x7FFF}));
  // No quiet zone: the finder pattern's dark corner is the picture's first pixel (top-left,
  // which is the last row in the file).
  const size_t top_row = 54 + 125 * 252;
  EXPECT_EQ((*file)[top_row] | (*file)[top_row + 1] << 8, 0x0000);
}

struct BindingCase {
  const char* imei;
  const char* sim;
  const char* want;
};
class BindingText : public ::testing::TestWithParam<BindingCase> {};

TEST_P(BindingText, MatchesTheSeparatelyComputedText) {
  const std::string got = rk::qrcode::binding_text(GetParam().imei, GetParam().sim);
  EXPECT_EQ(got, GetParam().want);
  EXPECT_LT(got.size(), rk::qrcode::kBindingTextSize);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BindingText,
    ::testing::Values(
        // "=" padding swapped into place and escaped.
        BindingCase{"861234567890123", "0", "TbtJTL2gTMzIDN2UzN5gDMyEyMw0ULaJzSURlURZETw0AO%3D%3D"},
        BindingCase{"861234567890123", "89860000000000000001",
                    "TbtJTL2gTMzIDN2UzN5gDMyEyM40TO2gDMwADMwADMwADMwADMwASMC1kW0sFVWJUUNxDM%3Dg"},
        // "+" and "/" escaped; the text stops where the next escape would not fit.
        BindingCase{"888888888888888888888888888888888888888888888888888888888888", "89?>89?>89?>89?>89?>89?>89?>89?>89?>89?>",
                    "TbtJTL4gDO4gDO4gDO4gDO4gDO4gDO4gDO4gDO4gDO4gDO4gDO4gDO4gDO4gDO4gDO4gDO4gDO4gDO4gDO4gCO40TO%2B8DO%2FkjP"
                    "5gzP44TO%2B8DO%2FkjP5gzP44TO%2B8DO%2FkjP5gzP44TO%2B8ULaJz"}));

TEST(PairSwap, OddLengthKeepsTheLastCharacter) {
  std::string s = "abcde";
  rk::qrcode::swap_pairs(s);
  EXPECT_EQ(s, "badce");
}

class QrCreate : public rk::test::BoardRootTest {};

TEST_F(QrCreate, EmptyImeiOrVersionWritesNothing) {
  EXPECT_EQ(rk_qrcode_create("", "0", "R2.4"), -1);
  EXPECT_EQ(rk_qrcode_create("861234567890123", "0", ""), -1);
  EXPECT_FALSE(board.exists("/mnt/mmc/addCam.bmp"));
  // No card folder: the picture cannot be written and is not reported as made.
  EXPECT_EQ(rk_qrcode_create("861234567890123", "0", "R2.4"), -1);
  board.write("/mnt/mmc/.keep", "");
  EXPECT_EQ(rk_qrcode_create("861234567890123", "0", "R2.4"), 0);
  EXPECT_TRUE(board.exists("/mnt/mmc/addCam.bmp"));
}

TEST(InfoLine, ALongValueIsCutAndTheLineEndKept) {
  const std::string line = rk::qrcode::info_line("ModuleVER:", std::string(300, 'x'));
  EXPECT_EQ(line.size(), rk::qrcode::kInfoLineSize - 1);
  EXPECT_EQ(line.substr(0, 10), "ModuleVER:");
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  EXPECT_EQ(rk::qrcode::info_line("IMEI:", "123"), "IMEI:123\r\n");
}

TEST(InfoText, LinesInOrderPerEdition) {
  rk::qrcode::CameraInfo info;
  info.imei = "861234567890123";
  info.software = "RXP4KBsW6T3";
  info.module = "EG915QNAR03A01M08";
  info.iccid = "8986";
  info.mcu_major = 1;
  info.mcu_minor = 2;
  info.mcu_sub = 3;
  EXPECT_EQ(rk::qrcode::mqtt_camera_info_text(info),
            "IMEI:861234567890123\r\nSoftwareVER:RXP4KBsW6T3\r\nModuleVER:EG915QNAR03A01M08\r\nMcuVER:1.2.3\r\nICCID:8986\r\n");
  EXPECT_EQ(rk::qrcode::http_camera_info_text(info),
            "IMEI:861234567890123\r\nSoftwareVER:RXP4KBsW6T3\r\nModuleVER:EG915QNAR03A01M08\r\nMcuVER:1.2.3\r\n");
}

}  // namespace
