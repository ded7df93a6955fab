// Request flags: each getter reads what its own setter wrote and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "rk_request_flags.h"

namespace {

// The getter also serves as the identity of a flag when the table is searched for the one under
// test.
struct FlagPair {
  const char* name;
  int (*get)();
  void (*set)(int);
};

// The table supplies the parameters and is also the set that each parameter is checked against, so
// one new row tests a flag in both directions.
const FlagPair kFlags[] = {
    {"send_pic", rk_send_pic, rk_send_pic_set_flag},
    {"module_update", rk_module_update, rk_module_update_set_flag},
    {"fw_update", rk_fw_update, rk_fw_update_set_flag},
    {"delay_shutdown", rk_delay_shutdown, rk_delay_shutdown_set_flag},
    {"format_sd", rk_format_sd, rk_format_sd_set_flag},
    {"subscribe_video", rk_subscribe_video, rk_subscribe_video_set_flag},
    {"subscribe_pic", rk_subscribe_pic, rk_subscribe_pic_set_flag},
    {"camera_reboot", rk_camera_reboot, rk_camera_reboot_set_flag},
    {"camera_reset", rk_camera_reset, rk_camera_reset_set_flag},
    {"play_video", rk_play_video, rk_play_video_set_flag},
    {"mqtt_handle", rk_get_mqtt_handle_flag, rk_set_mqtt_handle_flag},
    {"net_4g_need_reboot", rk_get_net_4g_need_reboot_flag, rk_set_net_4g_need_reboot_flag},
    {"net_4g_connect_timeout", rk_get_net_4g_connect_timeout_flag, rk_set_net_4g_connect_timeout_flag},
    {"net_4g_mqtt_mod_need_reset", rk_get_net_4g_mqtt_mod_need_reset_flag, rk_set_net_4g_mqtt_mod_need_reset_flag},
    {"need_batch_send", rk_need_batch_send, rk_need_batch_send_set_flag},
};

// The flags outlive a single test, so they are reset on both sides: before, against values left by
// others, and after, to leave none behind.
class RequestFlag : public testing::TestWithParam<FlagPair> {
 protected:
  void SetUp() override { rk::remote::reset_request_flags(); }
  void TearDown() override { rk::remote::reset_request_flags(); }
};

TEST_P(RequestFlag, IsIndependentOfEveryOtherFlag) {
  const FlagPair& mine = GetParam();
  // A leftover value would look like interference from the setter, so the test stops before
  // setting anything.
  for (const FlagPair& f : kFlags) ASSERT_EQ(f.get(), 0) << f.name << " does not start at 0";
  // Setting 2 instead of 1 also shows that the number is kept as given. If two flags shared their
  // storage, the other one would read 2 where 0 is expected.
  mine.set(2);
  for (const FlagPair& f : kFlags) EXPECT_EQ(f.get(), f.get == mine.get ? 2 : 0) << f.name;
  mine.set(0);
  EXPECT_EQ(mine.get(), 0);
}

INSTANTIATE_TEST_SUITE_P(RequestFlags, RequestFlag, testing::ValuesIn(kFlags),
                         [](const testing::TestParamInfo<FlagPair>& i) { return std::string(i.param.name); });

// The two groups rest at different values: a request flag at 0, a worker enable flag at 1. A reset
// that cleared everything to 0 would leave the firmware worker disabled.
TEST(RequestFlags, ResetRestoresTheWorkerEnableFlags) {
  rokan_mqtt_fw_update_enable_flag = 0;
  rk_camera_reboot_set_flag(1);
  rk::remote::reset_request_flags();
  EXPECT_EQ(rokan_mqtt_fw_update_enable_flag, 1);
  EXPECT_EQ(rk_camera_reboot(), 0);
}

}  // namespace
