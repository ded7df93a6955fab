// Capture requests: record first, mode line second; video start/stop by RECORD_STATUS; the
// test key's rate limit; storage and modem refusals; the format and loop hand-shakes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "recorder_fixture.h"
#include "rk_capture.h"
#include "rk_ipc.h"
#include "rk_param.h"
#include "rk_recorder_link.h"

namespace {

class Capture : public rk::test::RecorderWorld {
 protected:
  void SetUp() override {
    recorder_set_int(SID_EMMC_SD_MASK, 0x01);
    recorder_set_int(SID_EMMC_SD_TYPE, 1);
    recorder_set_int(SID_RECORD_STATUS, 0);
  }
};

TEST_F(Capture, PictureOnRemoteWakeIsABurstRecordThenTheModeLine) {
  reg.poweron_type = 4;
  param().CamMode = 0;
  param().Multishot = 3;
  EXPECT_EQ(rk_key_sync_short_press(), 0);
  ASSERT_EQ(channel->records.size(), 2u);
  EXPECT_EQ(channel->records[0][0], 8);  // day/night first
  EXPECT_EQ(channel->records[1][0], 2);
  EXPECT_EQ(channel->records[1][1], 2);
  EXPECT_EQ(channel->records[1][2], 3);
  EXPECT_EQ(fifo_lines(), (std::vector<std::string>{"rtkmode 2"}));
  EXPECT_EQ(reg.media_status, 2);
  const auto msgs = peer_messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].id, RK_IPC_MSG_DAYNIGHT);
  EXPECT_EQ(msgs[0].data, (std::vector<uint8_t>{0, 0, 0, 0}));  // luminance 1000: day
}

TEST_F(Capture, DailyReportWithPictureTakesAPictureWhateverTheMode) {
  reg.poweron_type = 8;
  param().PicUponDailyReport = 1;
  param().CamMode = 1;
  EXPECT_EQ(rk_key_sync_short_press(), 0);
  EXPECT_EQ(reg.watchdog, 30);
  EXPECT_EQ(fifo_lines(), (std::vector<std::string>{"rtkmode 0"}));
}

TEST_F(Capture, VideoStartsOnlyWhenIdleAndAKeyStopsARunningOne) {
  EXPECT_EQ(rk_media_excute_capture(1), 0);
  EXPECT_EQ(store_int(SID_RECORD_STATUS), 1);
  EXPECT_EQ(fifo_lines(), (std::vector<std::string>{"rtkmode 3"}));

  EXPECT_EQ(rk_media_excute_capture(1), 0);  // status 1: nothing more
  EXPECT_EQ(fifo_lines().size(), 1u);

  recorder_set_int(SID_RECORD_STATUS, 2);
  EXPECT_EQ(rk_media_excute_capture(1), 0);
  EXPECT_EQ(reg.media_status, 0);
  EXPECT_EQ(fifo_lines().size(), 1u);
  const auto msgs = peer_messages(1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].id, RK_IPC_MSG_STOP_RECORD);
}

TEST_F(Capture, MissingDriverTriesTenTimesAndStillWritesTheModeLine) {
  channel->available = false;
  const int64_t before = vclock.monotonic_ms();
  EXPECT_EQ(rk_media_excute_capture(0), 0);
  EXPECT_EQ(channel->attempts, 10);
  EXPECT_GE(vclock.monotonic_ms() - before, 200);
  EXPECT_EQ(fifo_lines(), (std::vector<std::string>{"rtkmode 0"}));
  EXPECT_EQ(rk_rtos_cmd_set(11, "\x01"), -1);
}

TEST_F(Capture, TestKeyPictureRateLimit) {
  reg.poweron_type = 1;
  param().CamMode = 0;
  EXPECT_EQ(rk_start_capture(), 0);
  EXPECT_EQ(reg.pir_monitor, 1);
  reg.media_status = 0;  // the first capture's upload is done
  // The first press took 1.15 s of waits; the hold lasts 1.2 s from the press.
  EXPECT_EQ(rk_start_capture(), -1);
  vclock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(rk_start_capture(), 0);
  EXPECT_EQ(fifo_lines().size(), 2u);

  reg.media_status = 2;
  vclock.advance(std::chrono::seconds(5));
  EXPECT_EQ(rk_start_capture(), -1);  // still snapping and uploading
}

TEST_F(Capture, TestKeyVideoRefusedWhileUploadingOrWithinTwoSeconds) {
  reg.poweron_type = 1;
  param().CamMode = 1;
  rk_set_upload_file_for_pv_flag(1);
  EXPECT_EQ(rk_start_capture(), -1);
  rk_set_upload_file_for_pv_flag(0);
  EXPECT_EQ(rk_start_capture(), 0);
  EXPECT_EQ(rk_get_key_test_short_press_for_pv_handle_flag(), 1);
  EXPECT_EQ(rk_start_capture(), -1);
  vclock.advance(std::chrono::seconds(2));
  EXPECT_EQ(rk_get_key_test_short_press_for_pv_handle_flag(), 0);
}

struct RefusalCase {
  const char* name;
  int32_t mask;
  int sd_companion;
  int g4_status;
};

class CaptureRefusals : public Capture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CaptureRefusals, NoCaptureWithoutRoomOrWhileSending) {
  recorder_set_int(SID_EMMC_SD_MASK, GetParam().mask);
  reg.sd = GetParam().sd_companion;
  reg.g4_status = GetParam().g4_status;
  reg.poweron_type = 5;
  EXPECT_EQ(rk_start_capture(), -1);
  EXPECT_TRUE(channel->records.empty());
  EXPECT_TRUE(fifo_lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureRefusals,
                         ::testing::Values(RefusalCase{"no_card", 0x08, 1, 0}, RefusalCase{"card_full", 0x01, 2, 0},
                                           RefusalCase{"removed", 0x02, 0, 0}, RefusalCase{"sending", 0x01, 1, 4}),
                         rk::test::CaseName());

TEST_F(Capture, BothStoragesFullRefusesTheKeyCapture) {
  reg.sd = 2;
  reg.emmc = 2;
  EXPECT_EQ(rk_key_sync_short_press(), -1);
  EXPECT_TRUE(fifo_lines().empty());
}

TEST_F(Capture, FormatWithoutAnswerFailsAfterFiveSeconds) {
  const int64_t before = vclock.monotonic_ms();
  EXPECT_EQ(rk_media_card_format(1), 1);
  EXPECT_GE(vclock.monotonic_ms() - before, 5000);
  EXPECT_EQ(reg.sd, 3);
  EXPECT_EQ(fifo_lines(), (std::vector<std::string>{"format 1"}));
  EXPECT_EQ(rk_sd_card_format(7), 1);
}

TEST_F(Capture, FormatAnsweredByTheRecorderSucceeds) {
  clock_scope.reset();  // the recorder answers in real time
  std::thread recorder([this] {
    for (int i = 0; i < 200 && fifo_lines().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    recorder_set_int(SID_SDCARD_FORMAT_RESULT, 1);
  });
  EXPECT_EQ(rk_media_card_format(0), 0);
  recorder.join();
  EXPECT_EQ(reg.sd, 1);
}

TEST_F(Capture, LoopCleanupOnlyWithSdLoop) {
  param().SdLoop = 0;
  rk_media_emmc_loop();
  EXPECT_TRUE(peer_messages(1, std::chrono::milliseconds(100)).empty());

  param().SdLoop = 1;
  recorder_set_int(SID_EMMC_LOOP_STATE, 1);  // stale value from an earlier run
  const int64_t before = vclock.monotonic_ms();
  rk_media_emmc_loop();
  EXPECT_GE(vclock.monotonic_ms() - before, 10000);  // reset to 0 first, so it waited for the answer
  auto msgs = peer_messages(2);
  ASSERT_EQ(msgs.size(), 2u);
  // The peer's workers may run the two callbacks in either order.
  std::sort(msgs.begin(), msgs.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  EXPECT_EQ(msgs[0].id, RK_IPC_MSG_LOOP_CLEANUP);
  EXPECT_EQ(msgs[1].id, RK_IPC_MSG_SD_LOOP);
  EXPECT_EQ(msgs[1].data, (std::vector<uint8_t>{1}));
}

TEST_F(Capture, CameraParametersKeepTheRecorderBytes) {
  std::vector<uint8_t> old(68, 0xEE);
  recorder_set(SID_CAMERA_PARMA, old.data(), static_cast<int>(old.size()));
  param().CamName = 1;
  std::strcpy(param().CameraNameStr, "RIDGE");
  param().GpsSwitch = 1;
  std::memset(param().Latitude, '7', sizeof param().Latitude);  // unterminated field
  std::strcpy(param().Longitude, "-1.5");
  ASSERT_EQ(rk_ipc_sync_camera_param(), 0);
  uint8_t buf[68] = {};
  ASSERT_EQ(rk_ipc_get_globalvariables(SID_CAMERA_PARMA, buf, sizeof buf), 0);
  EXPECT_EQ(buf[0], 1);
  EXPECT_STREQ(reinterpret_cast<char*>(buf + 4), "RIDGE");
  EXPECT_EQ(buf[20], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 24)), std::string(15, '7'));
  EXPECT_STREQ(reinterpret_cast<char*>(buf + 40), "-1.5");
  EXPECT_EQ(buf[56], 0xEE);
  EXPECT_EQ(buf[67], 0xEE);
}

}  // namespace
