// trailcam-mqtt parameter block and statistics: defaults, load, save-only-on-change, the
// low-voltage refusal, the statistics file.
#include "rk_crc.h"
#include "rk_param_codec.h"
#include "rk_param_fields.h"
#include "rk_param_fixture.h"

namespace {

using rk::test::ParamTest;

// Takes the 608-byte mqtt parameter block and the 100-byte statistics block through reset, load,
// save and show, and checks the files at byte offsets. Both blocks live in globals that the
// fixture resets between tests. The first call of a getter loads from the file, so a file meant
// for that load must be written before it. An unusable parameter file is replaced by defaults,
// whereas statistics may be saved only after a load that did not fail.
constexpr const char* kParamFile = "/misc/rkSysParm.bin";

// Bytes of the factory block, read at their offsets (independent of the struct).
struct DefaultByte {
  size_t offset;
  uint8_t value;
};
// Offset and expected value. The zero at 187 ends the text 21 that starts at 185. The CRC at 8 and
// the checksum at 604 are not listed, since they depend on the provisioned texts.
constexpr DefaultByte kFactoryBytes[] = {
    {0, 'F'},  {1, 'C'},  {2, 'D'},  {3, 'A'},  {4, 0x60}, {5, 0x02}, {12, 0},  {13, 5},   {14, 1},   {15, 1},  {16, 2},  {17, 5},
    {18, 2},   {19, 1},   {21, 1},   {24, 2},   {25, 1},   {28, 1},   {30, 1},  {35, 5},   {36, 9},   {37, 1},  {40, 1},  {41, 1},
    {46, 1},   {47, 1},   {96, 10},  {124, 1},  {125, 1},  {127, 1},  {128, 1}, {129, 3},  {132, 1},  {134, 1}, {135, 1}, {139, 1},
    {140, 0},  {141, 0},  {142, 1},  {143, 0},  {144, 1},  {185, '2'}, {186, '1'}, {187, 0}, {600, 0},
};

TEST_F(ParamTest, FactoryBlockHasTheDefaultsCrcAndChecksum) {
  board.write("/misc/provision.conf", "ftp_server=ftp.example.net\nftp_user=cam\nftp_password=pw\ncamera_password=123456\n");
  // The reset copies texts from the provisioning file into the block, so that file must exist
  // before this call.
  rk_customer_param_reset(gprkParam, 0);
  ASSERT_EQ(rk_customer_param_save(gprkParam, 1), 0);
  const auto b = file_bytes(kParamFile);
  ASSERT_EQ(b.size(), 608u);
  for (const auto& d : kFactoryBytes) EXPECT_EQ(b[d.offset], d.value) << "offset " << d.offset;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[145])), "ftp.example.net");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[283])), "123456");
  // The sum covers all bytes before 604, the CRC at 8 among them, so the CRC has to be in place
  // before the checksum is sealed.
  EXPECT_EQ(le32(b, 604), sum(b, 604));
  // The CRC covers 12..607 as they stood at the reset, before the checksum was sealed.
  std::vector<uint8_t> at_reset(b.begin() + 12, b.end());
  // at_reset holds 596 bytes; the last four are the sealed checksum and go back to the zeros that
  // the CRC saw.
  std::fill(at_reset.end() - 4, at_reset.end(), 0);
  EXPECT_EQ(le32(b, 8), rk::crc32(at_reset));
}

TEST_F(ParamTest, ACameraPasswordThatIsNotSixDigitsIsNotTakenOver) {
  // Six characters, but not six digits: the right length alone is not enough.
  board.write("/misc/provision.conf", "camera_password=12345x\n");
  rk_customer_param_reset(gprkParam, 0);
  EXPECT_STREQ(gprkParam->CameraPwdStr, "");
}

// Files the loader must replace by the defaults (written back at once).
struct BadFile {
  const char* name;
  std::string content;
};
class UnusableParamFile : public ParamTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(UnusableParamFile, IsReplacedByTheDefaults) {
  board.write(kParamFile, GetParam().content);
  RkCustomerParam* p = rk_get_rokan_param();
  EXPECT_EQ(p->ImgSize, 5);
  const auto b = file_bytes(kParamFile);
  ASSERT_EQ(b.size(), 608u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "FCDA");
  EXPECT_EQ(le32(b, 604), sum(b, 604));
  // The CRC is filled in by the reset, so a nonzero value shows that the defaults went through it
  // and were not just patched into the bad block.
  EXPECT_NE(le32(b, 8), 0u);
  EXPECT_NE(console_.find("ERROR:Param MAGIC error\n"), std::string::npos);
}

// The first file has the full 608 bytes but one wrong letter in the magic; the second has the
// right magic but only 104 bytes. Both end in the same message as the empty file.
INSTANTIATE_TEST_SUITE_P(Files, UnusableParamFile,
                         ::testing::Values(BadFile{"wrong_magic", "XCDA" + std::string(604, '\x07')},
                                           BadFile{"short_file", "FCDA" + std::string(100, '\0')}, BadFile{"empty", ""}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(ParamTest, MissingFileIsRetriedThenWrittenWithDefaults) {
  const int64_t before = clock_.monotonic_ms();
  EXPECT_EQ(rk_get_para_from_flash(0, gprkParam), -1);
  // Six waits of 500 ms make 3000 ms, passed on the virtual clock only.
  EXPECT_EQ(clock_.monotonic_ms() - before, 6 * 500);
  EXPECT_NE(console_.find("ERROR:read file error\n"), std::string::npos);
  // The call returns -1 and still leaves a complete file behind, so the next load finds one.
  EXPECT_EQ(file_bytes(kParamFile).size(), 608u);
}

TEST_F(ParamTest, LoadedBlockIsTakenAsItIs) {
  RkCustomerParam p{};
  rk_customer_param_reset(&p, 0);
  p.CamMode = 2;
  p.crc32 = 0x1234;  // never verified on load
  rk_customer_param_save(&p, 1);
  // p is a local block, so its values can reach the global one only through the file.
  EXPECT_EQ(rk_get_rokan_param()->CamMode, 2);
  EXPECT_EQ(gprkParam->crc32, 0x1234u);
}

// A damaged block: the magic is right but no text field holds a terminator. Every text field
// read from the loaded block ends inside its own bytes.
TEST_F(ParamTest, LoadedTextFieldsEndInsideTheirFields) {
  // No byte of the block is zero, so any text left unterminated would run on into the next field.
  std::string block = "FCDA" + std::string(604, 'A');
  board.write(kParamFile, block);
  RkCustomerParam* p = rk_get_rokan_param();
  // 65 is far outside the accepted range of CamMode, yet the loader checks the magic and not the
  // values.
  ASSERT_EQ(p->CamMode, 'A');  // taken as it is, not replaced by the defaults
  // FtpIP: 40 bytes at 145.
  const auto* bytes = reinterpret_cast<const char*>(p);
  // The last of the 40 bytes becomes the terminator, which leaves 39 characters.
  EXPECT_EQ(strnlen(bytes + 145, 40), 39u);
  for (const auto& f : rk::param::layout_for(rk::Edition::mqtt, rk::param::BlockKind::param).fields) {
    if (f.kind == rk::param::FieldKind::text) {
      // strnlen returns the full width when it meets no zero byte, so a smaller result proves a
      // terminator inside the field.
      EXPECT_LT(strnlen(bytes + f.offset, f.width), f.width) << f.name;
    }
  }

  // Statistics: the old-file name field (the text field of the block) likewise.
  rk_get_rokan_statistics();
  board.write("/sdcard/mmcblk0p1/ka7_default_static.bin", std::string(100, 'B'));
  ASSERT_EQ(rk_load_statistics(), 0);
  const auto* st = reinterpret_cast<const char*>(rk_get_rokan_statistics());
  EXPECT_EQ(strnlen(st + 56, 12), 11u);  // OldFileStr: 12 bytes at 56
  for (const auto& f : rk::param::layout_for(rk::Edition::mqtt, rk::param::BlockKind::stats).fields) {
    if (f.kind == rk::param::FieldKind::text) {
      EXPECT_LT(strnlen(st + f.offset, f.width), f.width) << f.name;
    }
  }
}

TEST_F(ParamTest, SaveWritesOnlyWhenSomethingChanged) {
  rk_get_rokan_param();
  ASSERT_EQ(rk_save_para(), 0);  // stamps the crc32 marker: a change
  const auto first = file_bytes(kParamFile);
  // The save puts 128 in place of the CRC from the reset. The next save stamps the same number, so
  // nothing differs and nothing is written.
  EXPECT_EQ(le32(first, 8), 128u);
  const ino_t ino = inode(kParamFile);
  // The first save has already logged a change, which would spoil the check below.
  console_.clear();
  ASSERT_EQ(rk_save_para(), 0);
  EXPECT_EQ(inode(kParamFile), ino) << "an unchanged block was rewritten";
  EXPECT_EQ(console_.find("param changed, save!"), std::string::npos);

  gprkParam->SendMaxNum = 17;
  ASSERT_EQ(rk_save_para(), 0);
  const auto second = file_bytes(kParamFile);
  // SendMaxNum lies at 130 in this edition, unlike the http block, where it is at 23.
  EXPECT_EQ(second[130], 17);
  EXPECT_EQ(le32(second, 604), sum(second, 604));
  EXPECT_NE(console_.find("param changed, save!\n"), std::string::npos);
}

TEST_F(ParamTest, SaveLeavesNoTemporaryFilesBehind) {
  rk_get_rokan_param();
  gprkParam->Zoom = 9;
  rk_save_para();
  for (const auto& e : std::filesystem::directory_iterator(board.real("/misc"))) {
    EXPECT_TRUE(e.path().filename() == "rkSysParm.bin") << e.path();
  }
}

// The write is refused below 73 on the largest of the three supply inputs.
struct VoltageCase {
  const char* name;
  // An empty optional leaves the name out of the store, which is not the same as a measured 0.
  std::optional<int32_t> pack, battery, dc;
  bool written;
};
class LowVoltageRefusal : public ParamTest, public ::testing::WithParamInterface<VoltageCase> {};

TEST_P(LowVoltageRefusal, DecidesOnTheLargestInput) {
  const auto& c = GetParam();
  // This text cannot come from a write of the block, so finding it afterwards proves that the file
  // was left alone.
  board.write(kParamFile, "old");
  if (c.pack) store_->ints["ADC_LIBAT_VALUE"] = *c.pack;
  if (c.battery) store_->ints["ADC_BAT_VALUE"] = *c.battery;
  if (c.dc) store_->ints["ADC_DC_VALUE"] = *c.dc;
  RkCustomerParam p{};
  rk_customer_param_reset(&p, 0);
  EXPECT_EQ(rk_customer_param_write(&p), c.written ? 0 : -1);
  EXPECT_EQ(board.read(kParamFile) == "old", !c.written);
  EXPECT_EQ(console_.find("low battery no write flash\n") != std::string::npos, !c.written);
}

// With pack 80 and battery 50 the largest input is 80, so the block is written; with 70 and 72 it
// is 72, one below the limit, and the write is refused. Without any reading there is no ground to
// refuse, and the write goes ahead.
INSTANTIATE_TEST_SUITE_P(Supplies, LowVoltageRefusal,
                         ::testing::Values(VoltageCase{"battery_72", 0, 72, 0, false}, VoltageCase{"battery_73", 0, 73, 0, true},
                                           VoltageCase{"pack_carries", 80, 50, 0, true}, VoltageCase{"dc_carries", 0, 10, 120, true},
                                           VoltageCase{"all_low", 70, 72, 0, false},
                                           VoltageCase{"not_measured", std::nullopt, std::nullopt, std::nullopt, true}),
                         [](const auto& tp) { return std::string(tp.param.name); });

TEST_F(ParamTest, LowVoltageRemembersTheLastGoodReading) {
  store_->ints["ADC_BAT_VALUE"] = 60;
  RkCustomerParam p{};
  rk_customer_param_reset(&p, 0);
  EXPECT_EQ(rk_customer_param_write(&p), -1);
  // Without the remembered 60, the empty store would count as not measured and the second write
  // would go through. The fixture resets the measurements so that this value does not reach other
  // tests.
  store_->ints.clear();  // the store goes away: the last good value still counts
  EXPECT_EQ(rk_customer_param_write(&p), -1);
}

TEST_F(ParamTest, StatisticsFileIsNamedAfterTheSocId) {
  EXPECT_EQ(rk::param::mqtt_stats_file_name(std::nullopt), "ka7_default_static.bin");
  EXPECT_EQ(rk::param::mqtt_stats_file_name(0x1a2b3c4d5e6f7081ULL), "ka7_1a2b3c4d5e6f7081_static.bin");
  // The id is stored lowest byte first and printed highest first, so 0x81 comes first here and 81
  // last in the name.
  store_->bytes["CHIP_UUID_INFO"] = {0x81, 0x70, 0x6f, 0x5e, 0x4d, 0x3c, 0x2b, 0x1a};
  // The getter loads the statistics, and a save is refused until that has happened.
  rk_get_rokan_statistics()->TriggerTimes = 3;
  ASSERT_EQ(rk_save_statistics(), 0);
  EXPECT_EQ(file_bytes("/sdcard/mmcblk0p1/ka7_1a2b3c4d5e6f7081_static.bin").size(), 100u);
}

TEST_F(ParamTest, MissingStatisticsAreZeroAndObsoleteFilesGo) {
  board.write("/sdcard/mmcblk0p1/ka7_static.bin", "x");
  board.write("/sdcard/mmcblk0p1/rk_static.bin", "x");
  RkStatistics* s = rk_get_rokan_statistics();
  // A missing file counts as loaded with zeros; otherwise a new card could never receive its first
  // statistics.
  EXPECT_EQ(s->loaded, 1);
  EXPECT_EQ(s->TriggerTimes, 0);
  EXPECT_FALSE(board.exists("/sdcard/mmcblk0p1/ka7_static.bin"));
  EXPECT_FALSE(board.exists("/sdcard/mmcblk0p1/rk_static.bin"));
  EXPECT_TRUE(std::filesystem::is_directory(board.real("/sdcard/mmcblk0p1/SYS_INFO")));
  EXPECT_NE(console_.find("File:/sdcard/mmcblk0p1/ka7_default_static.bin,No Exist!\n"), std::string::npos);
}

TEST_F(ParamTest, StatisticsSurviveASaveAndReload) {
  RkStatistics* s = rk_get_rokan_statistics();
  s->SendPicDayCnt = 321;
  s->KeepAliveErrorNum = 4;
  ASSERT_EQ(rk_save_statistics(), 0);
  // Wipes the whole block, loaded included, so the values checked below can come only from the
  // file.
  std::memset(s, 0, sizeof *s);
  ASSERT_EQ(rk_load_statistics(), 0);
  EXPECT_EQ(s->SendPicDayCnt, 321);
  EXPECT_EQ(s->KeepAliveErrorNum, 4);
  const auto b = file_bytes("/sdcard/mmcblk0p1/ka7_default_static.bin");
  // 321 is 0x0141, stored as 0x41 at 16 and 0x01 at 17.
  EXPECT_EQ(b[16] | b[17] << 8, 321);
  EXPECT_EQ(b[97], 4);
}

TEST_F(ParamTest, StatisticsThatWereNeverReadAreNotSavedOverTheCard) {
  const std::string card(100, '\x37');
  board.write("/sdcard/mmcblk0p1/ka7_default_static.bin", card);
  // A power-off before the load: the block in memory holds nothing of the card's.
  EXPECT_EQ(rk_save_statistics(), -1);
  EXPECT_EQ(file_bytes("/sdcard/mmcblk0p1/ka7_default_static.bin"), std::vector<uint8_t>(card.begin(), card.end()));
}

TEST_F(ParamTest, StatisticsThatCouldNotBeReadAreNotSavedOverTheCard) {
  const std::string unreadable(70000, '\x11');  // beyond what the loader reads
  board.write("/sdcard/mmcblk0p1/ka7_default_static.bin", unreadable);
  // The getter returns a usable block even though the read failed. Its counts must not replace a
  // file that may still hold the real ones.
  rk_get_rokan_statistics()->TriggerTimes = 7;
  EXPECT_EQ(rk_param_save_static(), -1);
  EXPECT_EQ(file_bytes("/sdcard/mmcblk0p1/ka7_default_static.bin").size(), unreadable.size());
}

TEST_F(ParamTest, DailyCountClearZeroesTheDayCountersOnly) {
  RkStatistics* s = rk_get_rokan_statistics();
  // A nonzero pattern tells cleared bytes from untouched ones. Byte 0 keeps its value and is left
  // out of the comparison.
  std::memset(reinterpret_cast<uint8_t*>(s) + 1, 0x5a, sizeof *s - 1);
  board.write("/sdcard/mmcblk0p1/log/warning.txt", "w");
  rk_daily_report_count_clear();
  const auto* b = reinterpret_cast<const uint8_t*>(s);
  for (size_t off = 0; off < sizeof *s; ++off) {
    // The cleared bytes are 10 to 11 and 18 to 49, 34 in all; a field added or moved in the struct
    // must keep these ranges in step.
    const bool cleared = (off >= 10 && off < 12) || (off >= 18 && off < 50);
    if (off == 0) continue;
    EXPECT_EQ(b[off], cleared ? 0 : 0x5a) << "offset " << off;
  }
  EXPECT_FALSE(board.exists("/sdcard/mmcblk0p1/log/warning.txt"));
}

TEST_F(ParamTest, FactoryResetKeepsTheResetStatisticsInMemory) {
  // Reading this file back would bring nonzero counts, so the values below show that the reset
  // block is not overwritten by the old file.
  board.write("/sdcard/mmcblk0p1/ka7_default_static.bin", std::string(100, '\x09'));
  rk_reset_para();
  EXPECT_EQ(rk_get_rokan_statistics()->DrNum, 2);
  EXPECT_EQ(gprkStat->TriggerTimes, 0);
}

TEST_F(ParamTest, ShowMasksSecrets) {
  // The camera password has six digits on purpose: any other would not be taken over, and its
  // absence from the output would prove nothing.
  board.write("/misc/provision.conf", "ftp_password=topsecret\ncamera_password=654321\n");
  rk_customer_param_reset(gprkParam, 0);
  rk_show_para(gprkParam);
  EXPECT_EQ(console_.find("topsecret"), std::string::npos);
  EXPECT_EQ(console_.find("654321"), std::string::npos);
  // This listing writes a colon and a trailing blank, unlike show_lines, which puts an equals sign
  // between name and value.
  EXPECT_NE(console_.find("FtpPassword: ****** \n"), std::string::npos);
  EXPECT_NE(console_.find("CamMode: 0 \n"), std::string::npos);
  EXPECT_NE(console_.find("BT Time 4:00:00 \n"), std::string::npos);
}

}  // namespace
