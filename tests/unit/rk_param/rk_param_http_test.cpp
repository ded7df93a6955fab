// trailcam-http blocks: load, save on change, the battery refusal, first start.
#include "rk_param_codec.h"
#include "rk_param_fixture.h"

namespace {

// Takes the 224-byte parameter block and the 1220-byte statistics block through load and save. The
// getters return the block in memory, the tests change it in place, and the files show what
// reached storage. FirstUpdateFlag steers the statistics: while set, they are rewritten with
// defaults; once cleared, the file is checked and used, so tests of that path clear it first. The
// constructor selects the http edition after the base has chosen mqtt.
class HttpParamTest : public rk::test::ParamTest {
 protected:
  HttpParamTest() {
    rk::set_edition(rk::Edition::http);
    std::filesystem::create_directories(board.real("/mnt/mmc/DCIM/THUMB"));
  }
  static constexpr const char* kParam = "/misc/rkSysParm.bin";
  static constexpr const char* kStats = "/mnt/mmc/DCIM/THUMB/rkStatisticsParm.bin";
};

TEST_F(HttpParamTest, MissingFileIsCreatedWithSealedDefaults) {
  RkHttpCustomerParam* p = rk_get_http_param();
  EXPECT_EQ(p->ImgSize, 4);
  const auto b = file_bytes(kParam);
  ASSERT_EQ(b.size(), 224u);
  EXPECT_EQ(le32(b, 220), sum(b, 220));
  // Low byte first: 2024 is 0x07E8, stored as 0xE8 at 44 and 0x07 at 45.
  EXPECT_EQ(b[44] | b[45] << 8, 2024);
}

TEST_F(HttpParamTest, BadChecksumRestoresTheDefaults) {
  RkHttpCustomerParam p{};
  rk::param::http_param_defaults(p);
  p.CamMode = 1;  // changed after sealing: checksum no longer matches
  board.write(kParam, std::string(reinterpret_cast<const char*>(&p), sizeof p));
  EXPECT_EQ(rk_get_http_param()->CamMode, 0);
  // The defaults must reach the file as well as the memory, or the next start would meet the bad
  // block again.
  EXPECT_EQ(file_bytes(kParam)[1], 0);
}

TEST_F(HttpParamTest, SaveWritesChangesAndRefusesAnEmptyBattery) {
  RkHttpCustomerParam* p = rk_get_http_param();
  const ino_t ino = inode(kParam);
  EXPECT_EQ(rk_customer_param_save(p), 0);
  EXPECT_EQ(inode(kParam), ino) << "unchanged block rewritten";

  p->SendMaxNum = 9;
  // A reading of 0 is an empty battery and blocks the write; the file keeps its old 0 at offset
  // 23.
  rk::param::set_battery_capacity_provider([] { return std::optional<int>(0); });
  EXPECT_EQ(rk_customer_param_save(p), -1);
  EXPECT_NE(console_.find("low battery!\n"), std::string::npos);
  EXPECT_EQ(file_bytes(kParam)[23], 0);

  rk::param::set_battery_capacity_provider([] { return std::optional<int>(40); });
  // The refused change is still in memory, so this save finds the difference and writes it.
  EXPECT_EQ(rk_customer_param_save(p), 0);
  const auto b = file_bytes(kParam);
  EXPECT_EQ(b[23], 9);
  EXPECT_EQ(le32(b, 220), sum(b, 220));
}

TEST_F(HttpParamTest, FirstStartRewritesTheStatisticsAndClearsTheFlag) {
  board.write(kStats, std::string(1220, '\x01'));
  board.write("/misc/provision.conf", "http_service_host=svc.example\n");
  // No parameter file exists, so the defaults apply with their first-start flag set. That makes
  // this call discard the statistics file and then save the parameters with the flag cleared.
  RkHttpStatistics* s = rk_get_http_statistics();
  EXPECT_EQ(s->WebPort, 28015);
  EXPECT_STREQ(s->WebIP, "svc.example");
  const auto b = file_bytes(kStats);
  ASSERT_EQ(b.size(), 1220u);
  EXPECT_EQ(le32(b, 1216), sum(b, 1216));
  EXPECT_EQ(file_bytes(kParam)[51], 0) << "first-start flag still set";
}

TEST_F(HttpParamTest, StatisticsWithBadChecksumAreReset) {
  rk_get_http_param()->FirstUpdateFlag = 0;
  // The first 1216 bytes add up to 2432, while the last four read as 0x02020202, so the checksum
  // cannot match.
  board.write(kStats, std::string(1220, '\x02'));
  RkHttpStatistics* s = rk_get_http_statistics();
  EXPECT_EQ(s->GpsFailCnt, 0);
  EXPECT_EQ(le32(file_bytes(kStats), 1216), sum(file_bytes(kStats), 1216));
}

TEST_F(HttpParamTest, UnreadableStatisticsAskTheRecorderToRetryStorage) {
  rk_get_http_param()->FirstUpdateFlag = 0;
  int asked = 0;
  rk::param::set_storage_retry_request([&asked] { ++asked; });
  const int64_t before = clock_.monotonic_ms();
  rk_http_statistics_load();
  EXPECT_EQ(asked, 1);
  // The wait runs on the virtual clock, so exactly one pause of 500 ms can be checked.
  EXPECT_EQ(clock_.monotonic_ms() - before, 500);
  // Missing after the retry: created with the defaults.
  EXPECT_EQ(file_bytes(kStats).size(), 1220u);
}

TEST_F(HttpParamTest, ValidStatisticsAreKeptAndTheServiceFilledIn) {
  rk_get_http_param()->FirstUpdateFlag = 0;
  RkHttpStatistics s{};
  s.GpsFailCnt = 3;
  // Sealing comes after the change; otherwise the checksum would be stale and the loader would
  // reset the block.
  rk::param::http_stats_seal(s);
  board.write(kStats, std::string(reinterpret_cast<const char*>(&s), sizeof s));
  RkHttpStatistics* loaded = rk_get_http_statistics();
  EXPECT_EQ(loaded->GpsFailCnt, 3);
  EXPECT_EQ(loaded->WebPort, 28015);
  // 28015 is 0x6D6F, stored as 0x6F then 0x6D. The port filled in on load is therefore saved too.
  EXPECT_EQ(file_bytes(kStats)[498] | file_bytes(kStats)[499] << 8, 28015);
}

}  // namespace
