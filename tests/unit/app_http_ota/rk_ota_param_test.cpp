/*
 * Checks how the HTTP parameters are saved to a backup file on the card and read back from it, as
 * JSON or as a raw binary block. The tests work on the one parameter record behind
 * rk_get_http_param(), which SetUp resets and then copies into before, so that a test can tell a
 * restored value from an untouched one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rk_ota.h"
#include "rk_param.h"
#include "rk_test_board.h"

namespace {

constexpr const char* kBackup = "/mnt/mmc/backup.txt";

class OtaParamTest : public rk::test::BoardRootTest {
 protected:
  void SetUp() override {
    rk::param::reset_for_tests();
    rk::ota::reset_for_tests();
    board.write("/misc/.keep", "");
    board.write("/mnt/mmc/UpgradeSD.bin", "image");
    // A copy, not the pointer: later writes through rk_get_http_param() must not change the values
    // compared against.
    before = *rk_get_http_param();
  }
  void TearDown() override { rk::param::reset_for_tests(); }
  void write_backup(const std::vector<uint8_t>& bytes) {
    board.write(kBackup, std::string(bytes.begin(), bytes.end()));
  }
  RkHttpCustomerParam before{};
};

TEST_F(OtaParamTest, JsonBackupRoundTripsThroughTheCard) {
  RkHttpCustomerParam* p = rk_get_http_param();
  p->ImgSize = 3;
  p->SendMaxNum = 77;
  std::snprintf(p->Latitude, sizeof p->Latitude, "%s", "N45.123456");
  ASSERT_EQ(rk_upgrade_ota_param_bak(), 0);
  // The live values are spoiled first, so the expected ones can only come back from the file.
  p->ImgSize = 0;
  p->SendMaxNum = 1;
  p->Latitude[0] = '\0';
  ASSERT_EQ(rk_upgrade_ota_param_recover(), 0);
  EXPECT_EQ(p->ImgSize, 3);
  EXPECT_EQ(p->SendMaxNum, 77);
  EXPECT_STREQ(p->Latitude, "N45.123456");
  EXPECT_FALSE(board.exists(kBackup));
  EXPECT_FALSE(board.exists("/mnt/mmc/UpgradeSD.bin"));
}

TEST_F(OtaParamTest, JsonMemberOutOfRangeOrMissingKeepsTheOldValue) {
  // Members are judged one at a time: 9999 is refused for ImgSize, yet SendMaxNum still becomes
  // 12, and the absent CamMode stays as it was.
  const std::string doc = R"({"CustomerParam":{"ImgSize":9999,"SendMaxNum":12}})";
  write_backup({doc.begin(), doc.end()});
  ASSERT_EQ(rk_upgrade_ota_param_recover(), 0);
  const RkHttpCustomerParam* p = rk_get_http_param();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ImgSize, before.ImgSize);
  EXPECT_EQ(p->SendMaxNum, 12);
  EXPECT_EQ(p->CamMode, before.CamMode);
}

// Binary backups: byte offsets of the 224-byte block (CamMode 1, ImgSize 2, FlashLed 8).
struct BinCase {
  const char* name;
  size_t size;
  uint8_t b0, b1, b2;
  bool replaces;
};
class OtaBinaryBackupTest : public OtaParamTest, public ::testing::WithParamInterface<BinCase> {};

TEST_P(OtaBinaryBackupTest, TakenOnlyWhenWhole) {
  const BinCase& c = GetParam();
  // 0xFF in b2 asks for a size unlike the current one: 4 becomes 3, anything else becomes 4.
  // Without that difference a skipped restore would look like a done one.
  const uint8_t img = c.b2 != 0xFF ? c.b2 : static_cast<uint8_t>(before.ImgSize == 4 ? 3 : 4);
  const uint8_t flash = static_cast<uint8_t>(before.FlashLed == 1 ? 0 : 1);
  std::vector<uint8_t> bytes{c.b0, c.b1, img, 0, 0, 0, 0, 0, flash};
  // Cuts or pads with zeros to the size of the case; offsets 2 and 8 survive in all the sizes
  // used.
  bytes.resize(c.size, 0);
  write_backup(bytes);
  ASSERT_EQ(rk_upgrade_ota_param_recover(), 0);
  const RkHttpCustomerParam* p = rk_get_http_param();
  if (c.replaces) {
    EXPECT_EQ(p->ImgSize, bytes[2]);
    EXPECT_EQ(p->FlashLed, bytes[8]);
  } else {
    EXPECT_EQ(p->ImgSize, before.ImgSize);
    EXPECT_EQ(p->FlashLed, before.FlashLed);
  }
  EXPECT_FALSE(board.exists(kBackup));
}

INSTANTIATE_TEST_SUITE_P(Cases, OtaBinaryBackupTest,
                         ::testing::Values(BinCase{"whole_block", 224, 0, 1, 0xFF, true},
                                           BinCase{"longer_file_first_224", 300, 5, 1, 0xFF, true},
                                           BinCase{"short_copy", 100, 5, 1, 0xFF, false},
                                           BinCase{"older_212_layout", 212, 0, 0, 1, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(OtaParamTest, NoBackupIsNotAnError) {
  // Recovery without a backup reports success but leaves the package, whereas the JSON round trip
  // above removes it.
  EXPECT_EQ(rk_upgrade_ota_param_recover(), 0);
  EXPECT_TRUE(board.exists("/mnt/mmc/UpgradeSD.bin"));
}

}  // namespace
