#include <gtest/gtest.h>

#include <string>

#include "rk_md5.h"
#include "rk_test_board.h"
#include "rk_upgrade.h"
#include "rk_upgrade_cfg.h"
#include "upgrade_test_support.h"

namespace {

using rk::upgrade::CfgFile;
using rk::upgrade::parse_cfg;
using rk::upgrade::test::make_cfg;

TEST(UpgradeCfg, FieldsComeFromTheirOffsets) {
  std::array<uint8_t, 16> md5{};
  for (int i = 0; i < 16; ++i) md5[i] = static_cast<uint8_t>(0xA0 + i);
  const auto cfg = parse_cfg(make_cfg("RXP4KBsW6T3,RXP4KBsW6T2", "RXP4KBsW6T4", 0x0A, 0x08, md5));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->src, "RXP4KBsW6T3,RXP4KBsW6T2");
  EXPECT_EQ(cfg->dst, "RXP4KBsW6T4");
  EXPECT_EQ(cfg->code, 0x0A);
  EXPECT_EQ(cfg->mask, 0x08);
  EXPECT_EQ(cfg->md5, md5);
  EXPECT_FALSE(parse_cfg(std::vector<uint8_t>(271, 0))) << "shorter than the MD5 field";
}

struct DspCase {
  const char* name;
  const char* src;
  const char* dst;
  uint8_t code, mask;
  bool allowed;
  const char* why;
};

class DspRules : public ::testing::TestWithParam<DspCase> {};

TEST_P(DspRules, DecideAsTheRuleBitsSay) {
  const DspCase& c = GetParam();
  const auto cfg = parse_cfg(make_cfg(c.src, c.dst, c.code, c.mask));
  ASSERT_TRUE(cfg);
  const auto v = rk::upgrade::dsp_rules(*cfg, "RXP4KBsW6T3");
  EXPECT_EQ(v.allowed, c.allowed);
  EXPECT_EQ(v.why, c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DspRules,
    ::testing::Values(DspCase{"bit3_any_package", "nothing", "ZZ", 0x08, 0x08, true, "Ignore dst version, can be upgraded\n"},
                      DspCase{"bit2_ignores_source", "nothing", "ZZ", 0x04, 0x0F, true, "Ignore src version, can be upgraded\n"},
                      DspCase{"bit1_without_mask_falls_to_source_rule", "XXRXP4KBsW6T3YY", "ZZ", 0x02, 0x00, true, ""},
                      DspCase{"bit1_without_mask_source_missing", "RXP4KBsW6T2", "RX", 0x02, 0x00, false,
                              "local version not in the source versions\n"},
                      DspCase{"bit1_same_family", "x", "RXQ9", 0x02, 0x02, true, ""},
                      DspCase{"bit1_other_family", "x", "QXP4KB", 0x02, 0x02, false, "FEA is different !\n"},
                      DspCase{"bit1_bit0_same_feature", "x", "RX__KBzz", 0x03, 0x03, true, ""},
                      DspCase{"bit1_bit0_other_feature", "x", "RXP4KCsW", 0x03, 0x03, false, "FEA is different !\n"},
                      DspCase{"bit0_alone_is_the_source_rule", "RXP4KBsW6T3", "zz", 0x01, 0x01, true, ""}),
    [](const auto& tp) { return std::string(tp.param.name); });

struct McuVersionCase {
  const char* text;
  bool ok;
  int kind, main, sub;
  const char* error;
};

class McuVersions : public ::testing::TestWithParam<McuVersionCase> {};

TEST_P(McuVersions, SplitIntoKindMainAndSub) {
  const auto& c = GetParam();
  std::string why;
  const auto v = rk::upgrade::parse_mcu_version(c.text, &why);
  ASSERT_EQ(v.has_value(), c.ok) << c.text;
  if (c.ok) {
    EXPECT_EQ(v->kind, c.kind);
    EXPECT_EQ(v->main, c.main);
    EXPECT_EQ(v->sub, c.sub);
  } else {
    EXPECT_EQ(why, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, McuVersions,
                         ::testing::Values(McuVersionCase{"QPPM1.2.3", true, 0, 0x0102, 3, ""},
                                           McuVersionCase{"QPAM10.20.300", true, 1, 0x0A14, 300, ""},
                                           McuVersionCase{"QPM0.0.0", true, 2, 0, 0, ""},
                                           McuVersionCase{"XYZ1.2.3", false, 0, 0, 0, "unknow product info:XYZ\n"},
                                           McuVersionCase{"", false, 0, 0, 0, "ver null\n"},
                                           McuVersionCase{"QPPM", false, 0, 0, 0, "ver format error\n"},
                                           McuVersionCase{"ABCDEFGHIJ1.2.3", false, 0, 0, 0, "ver format error\n"},
                                           McuVersionCase{"QPPM1x.2.3", false, 0, 0, 0, "ver error\n"},
                                           McuVersionCase{"QPPM1.2", false, 0, 0, 0, "sub ver error\n"},
                                           McuVersionCase{"QPPM1.2.1234567890", false, 0, 0, 0, "sub ver error\n"}));

struct McuRuleCase {
  const char* name;
  const char* src;
  const char* dst;
  uint8_t code, mask;
  bool allowed;
  const char* why_starts;
};

class McuRules : public ::testing::TestWithParam<McuRuleCase> {};

TEST_P(McuRules, FirstApplicableBitDecides) {
  const auto& c = GetParam();
  const auto cfg = parse_cfg(make_cfg(c.src, c.dst, c.code, c.mask));
  const auto local = rk::upgrade::parse_mcu_version("QPPM1.2.3");
  const auto src = rk::upgrade::parse_mcu_version(c.src);
  const auto dst = rk::upgrade::parse_mcu_version(c.dst);
  ASSERT_TRUE(cfg && local && src && dst);
  const auto v = rk::upgrade::mcu_rules(*cfg, *local, *src, *dst);
  EXPECT_EQ(v.allowed, c.allowed);
  EXPECT_EQ(v.why.rfind(c.why_starts, 0), 0u) << v.why;
}

INSTANTIATE_TEST_SUITE_P(
    Table, McuRules,
    ::testing::Values(
        McuRuleCase{"bit3", "QPM9.9.9", "QPAM9.9.9", 0x08, 0x08, true, "Bit3=1, Ignore all content"},
        McuRuleCase{"bit2_same_kind", "QPM9.9.9", "QPPM7.7.7", 0x04, 0x04, true, "Bit2=1, localProductInfo == dstProductInfo"},
        McuRuleCase{"bit2_other_kind", "QPM9.9.9", "QPAM1.2.3", 0x04, 0x04, false, "Bit2=1, localProductInfo != dstProductInfo"},
        McuRuleCase{"bit1_same_main", "QPM9.9.9", "QPPM1.2.9", 0x02, 0x02, true, "Bit1=1, localProductInfo == dstProductInfo"},
        McuRuleCase{"bit1_other_main", "QPM9.9.9", "QPPM1.3.9", 0x02, 0x02, false, "Bit1=1, localProductInfo != dstProductInfo"},
        McuRuleCase{"bit0_new_sub", "QPM9.9.9", "QPPM1.2.4", 0x01, 0x01, true, "Bit0=1, localProductInfo == dstProductInfo"},
        McuRuleCase{"bit0_equal_sub_refused", "QPM9.9.9", "QPPM1.2.3", 0x01, 0x01, false, "Bit0=1, localProductInfo != dstProductInfo,or"},
        McuRuleCase{"no_bits_source_matches", "QPPM1.2.3", "QPPM1.2.4", 0x0F, 0x00, true, "All Bit0=0, src ProductInfo&VerMain&VerSub==local"},
        McuRuleCase{"no_bits_source_differs", "QPPM1.2.2", "QPPM1.2.4", 0x00, 0x00, false, "All Bit0=0, src ProductInfo/VerMain/VerSub!=local"},
        McuRuleCase{"no_bits_already_there", "QPPM1.2.3", "QPPM1.2.3", 0x00, 0x00, false, "All Bit0=0, src ProductInfo/VerMain/VerSub!=local"}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(UpgradeBits, BitArrayHoldsEachBit) {
  char bits[8];
  get_bit_array(bits, 0xA5);
  const char expected[8] = {1, 0, 1, 0, 0, 1, 0, 1};
  EXPECT_EQ(std::string(bits, 8), std::string(expected, 8));
}

class UpgradeMd5 : public rk::test::BoardRootTest {};

// RFC 1321 test suite, over files and over the first bytes of a longer file.
TEST_F(UpgradeMd5, FileBlocksMatchTheRfcVectors) {
  struct Vec {
    std::string text;
    const char* hex;
  };
  const Vec vectors[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                         {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                         {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
                         {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
                          "57edf4a22be3c955ac49da2e2107b67a"},
                         {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"}};
  for (const Vec& v : vectors) {
    // Extra bytes after the block must not count.
    board.write("/sdcard/mmcblk0p1/pkg.bin", v.text + "TRAILING");
    unsigned char digest[16];
    ASSERT_EQ(rk_get_file_block_md5_check_code("/sdcard/mmcblk0p1/pkg.bin", digest, static_cast<long long>(v.text.size())), 0);
    EXPECT_EQ(rk::to_hex(std::span<const uint8_t>(digest, 16)), v.hex) << v.text.size();
  }
  unsigned char digest[16];
  EXPECT_EQ(rk_get_file_block_md5_check_code("/sdcard/mmcblk0p1/missing.bin", digest, 3), -1);
  EXPECT_EQ(rk_get_file_block_md5_check_code("/sdcard/mmcblk0p1/pkg.bin", digest, 1 << 24), -1) << "file shorter than the block";
}

TEST_F(UpgradeMd5, PackageCheckComparesEveryByte) {
  const std::string package = "application image";
  auto md5 = rk::upgrade::test::md5_of(package);
  board.write("/sdcard/mmcblk0p1/p.bin", package);
  auto cfg = make_cfg("a", "b", 0, 0, md5);
  board.write("/sdcard/mmcblk0p1/p.CFG", std::string(cfg.begin(), cfg.end()));
  EXPECT_EQ(rk_upgrade_md5_check("/sdcard/mmcblk0p1/p.CFG", "/sdcard/mmcblk0p1/p.bin"), 0);
  md5[15] ^= 0x01;  // differs only in the last byte
  cfg = make_cfg("a", "b", 0, 0, md5);
  board.write("/sdcard/mmcblk0p1/p.CFG", std::string(cfg.begin(), cfg.end()));
  EXPECT_EQ(rk_upgrade_md5_check("/sdcard/mmcblk0p1/p.CFG", "/sdcard/mmcblk0p1/p.bin"), -1);
  EXPECT_EQ(rk_upgrade_md5_check(nullptr, "/sdcard/mmcblk0p1/p.bin"), -1);
  EXPECT_EQ(rk_upgrade_md5_check("/sdcard/mmcblk0p1/p.CFG", "/sdcard/mmcblk0p1/none.bin"), -1);
}

TEST_F(UpgradeMd5, DspCfgCheckCodes) {
  EXPECT_EQ(rk_dsp_upgrade_cfg_check(), -15);
  board.write(RK_DSP_UPGRADE_CFG, "short");
  EXPECT_EQ(rk_dsp_upgrade_cfg_check(), -9);
  auto cfg = make_cfg("RXP4KBsW6T3", "RXP4KBsW6T4", 0, 0);
  board.write(RK_DSP_UPGRADE_CFG, std::string(cfg.begin(), cfg.end()));
  EXPECT_EQ(rk_dsp_upgrade_cfg_check(), 0);
  cfg = make_cfg("RXP4KBsW6T1", "RXP4KBsW6T4", 0, 0);
  board.write(RK_DSP_UPGRADE_CFG, std::string(cfg.begin(), cfg.end()));
  EXPECT_EQ(rk_dsp_upgrade_cfg_check(), -10);
}

}  // namespace
