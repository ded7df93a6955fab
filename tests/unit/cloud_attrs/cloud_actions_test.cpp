// The actions behind cloud commands: which request flag each raises, the refusals in
// set-up mode and while a request of the same kind is pending, and the cloud states.
#include "cloud_fixture.h"

namespace rk::test {
namespace {

// Calls the actions behind cloud commands directly and judges each by its return code, by the
// request flag it leaves behind and by the events that the fixture's scripted hooks record.
// Refusals are told apart by code, by console text or by an event that does not appear. The
// request flags outlive the call, so a second request can be refused until the flag is cleared.
// Later tests cover the stored cloud state with its timeout flag, the keep-alive error count, the
// registered function tables and the dispatch of HTTPS commands. Expected event lists begin with
// "sys_table" because the fixture's constructor registers the tables before the test body runs.
struct ActionCase {
  const char* name;
  RokanGeneralAction action;
  // Getter of the request flag, read after the action to see what it raised.
  int (*flag)();
  // Kept per case because formatting the card raises 2 while the other actions here raise 1.
  int flag_value;
  // Text that must occur somewhere in the console output of the refused second call.
  const char* busy_text;
};

class FlagAction : public CloudTest, public testing::WithParamInterface<ActionCase> {};

// The first call raises the flag and opens the handling window. Nothing consumes the flag in
// between, so the second call finds it still set and returns -1.
TEST_P(FlagAction, RaisesItsFlagOnceAndRefusesASecondRequest) {
  const ActionCase& c = GetParam();
  EXPECT_EQ(c.action("{}"), 0);
  EXPECT_EQ(c.flag(), c.flag_value);
  EXPECT_EQ(events, (std::vector<std::string>{"sys_table", "monitor"}));
  // Drops the output of the first call, so the busy text can only come from the refusal.
  console_.clear();
  EXPECT_EQ(c.action("{}"), -1);
  EXPECT_NE(console_.find(c.busy_text), std::string::npos) << console_;
}

// Set-up mode is power_on_type 1. The refusal must come before the monitor hook runs, so the only
// event is the one from registration.
TEST_P(FlagAction, IsRefusedInSetupMode) {
  const ActionCase& c = GetParam();
  power_on_type = 1;
  EXPECT_EQ(c.action("{}"), -1);
  EXPECT_EQ(c.flag(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"sys_table"})) << "no handling window in set-up mode";
}

INSTANTIATE_TEST_SUITE_P(
    CloudAttrs, FlagAction,
    testing::Values(ActionCase{"get_pic", rokan_general_get_pic, rk_send_pic, 1, "get pic is doing"},
                    ActionCase{"format", rokan_general_format_sdcard, rk_format_sd, 2, "format sdcard is doing"},
                    ActionCase{"reset", rokan_general_reset_to_factory, rk_camera_reset, 1, "format sdcard is doing"},
                    ActionCase{"reboot", rokan_general_reboot_camera, rk_camera_reboot, 1, "camera reboot is doing"}),
    [](const testing::TestParamInfo<ActionCase>& i) { return std::string(i.param.name); });

// The two updates share one exclusion: while the firmware flag is 1 a module update returns -1,
// its own flag stays 0 and the console names the firmware update as the reason. Clearing the
// firmware flag is enough to let the module update through.
TEST_F(CloudTest, UpdatesExcludeEachOtherAndStartTheirWorkerWhenAllowed) {
  EXPECT_EQ(rokan_general_fw_update(nullptr), 0);
  EXPECT_EQ(rk_fw_update(), 1);
  EXPECT_EQ(rokan_general_module_update(nullptr), -1);
  EXPECT_NE(console_.find("formware update is doing"), std::string::npos);
  EXPECT_EQ(rk_module_update(), 0);
  rk_fw_update_set_flag(0);
  // With the enable flag at 0 the request is still accepted and its flag raised, but no
  // "module_update_thread" event may follow.
  rokan_mqtt_module_update_enable_flag = 0;  // a worker is already running
  EXPECT_EQ(rokan_general_module_update(nullptr), 0);
  EXPECT_EQ(rk_module_update(), 1);
  // Three calls give three "monitor" events, so the refused module update opens the handling
  // window too. The worker of the firmware update starts after its window is opened.
  EXPECT_EQ(events, (std::vector<std::string>{"sys_table", "monitor", "fw_update_thread", "monitor", "monitor"}));
}

struct ShutdownCase {
  const char* payload;
  int rc;
  const char* event;  // nullptr: no worker started
};
class DelayShutdown : public CloudTest, public testing::WithParamInterface<ShutdownCase> {};

// Unlike the flag actions, a delayed shutdown is accepted with power_on_type 1. The seconds from
// the payload must reach the worker hook unchanged: 300 becomes "delay_shutdown:300".
TEST_P(DelayShutdown, ReadsTheTimeAndIsAllowedInSetupMode) {
  power_on_type = 1;
  EXPECT_EQ(rokan_general_delay_shutdown(GetParam().payload), GetParam().rc);
  // rfind with position 0 tests for a prefix. back() is valid even when nothing started, because
  // "sys_table" is already in the list.
  const bool started = events.back().rfind("delay_shutdown:", 0) == 0;
  EXPECT_EQ(started, GetParam().event != nullptr);
  if (GetParam().event != nullptr) {
    EXPECT_EQ(events.back(), GetParam().event);
  }
}

// A number in quotes is not converted. It gives -2 just like a missing key or text that does not
// parse, and no worker starts.
INSTANTIATE_TEST_SUITE_P(CloudAttrs, DelayShutdown,
                         testing::Values(ShutdownCase{R"({"shutdown_time":300})", 0, "delay_shutdown:300"},
                                         ShutdownCase{R"({"shutdown_time":"300"})", -2, nullptr},
                                         ShutdownCase{R"({"other":1})", -2, nullptr},
                                         ShutdownCase{"{not json", -2, nullptr}));

// A raised flag alone blocks the request, even though the payload is valid.
TEST_F(CloudTest, DelayShutdownInProgressIsNotStartedAgain) {
  rk_delay_shutdown_set_flag(1);
  EXPECT_EQ(rokan_general_delay_shutdown(R"({"shutdown_time":60})"), -1);
  EXPECT_NE(console_.find("delay shutdown is doing"), std::string::npos);
}

// An empty list raises no flag, so the first request subscribes to pictures only. The three
// picture names hold two different ones, hence a list of 2. Text that is not JSON returns -2.
TEST_F(CloudTest, VideoHdRequestListsTheNamesAndRaisesTheSubscriptionFlags) {
  EXPECT_EQ(rokan_general_video_hd_request(R"({"pic_request":["I0010001","I0010001","I0010002"],"video_request":[]})"),
            0);
  EXPECT_EQ(rk_subscribe_pic(), 1);
  EXPECT_EQ(rk_subscribe_video(), 0);
  EXPECT_EQ(rk_get_sub_img_list().size(), 2u) << "the same name twice is listed once";
  EXPECT_EQ(rokan_general_video_hd_request(R"({"video_request":["V0010003"]})"), 0);
  EXPECT_EQ(rk_subscribe_video(), 1);
  EXPECT_EQ(rokan_general_video_hd_request("nope"), -2);
}

// The twelve names are all different, I0010001 to I0010012, so the size of 10 comes from the limit
// and not from dropping duplicates.
TEST_F(CloudTest, VideoHdRequestTakesAtMostTenNames) {
  std::string names;
  // The padding shrinks from three zeros to two at i = 10, which keeps the names equally long.
  for (int i = 1; i <= 12; ++i) names += (i > 1 ? "," : "") + std::string("\"I001") + (i < 10 ? "000" : "00") + std::to_string(i) + "\"";
  rokan_general_video_hd_request((R"({"pic_request":[)" + names + "]}").c_str());
  EXPECT_EQ(rk_get_sub_img_list().size(), 10u);
}

// The result is -1 in both modes, but only outside set-up mode does the call open the handling
// window.
TEST_F(CloudTest, GetVideoIsNeverSupported) {
  EXPECT_EQ(rokan_general_get_video(nullptr), -1);
  EXPECT_EQ(events.back(), "monitor");
  power_on_type = 1;
  // Removes the earlier events, so an empty list proves that the call in set-up mode recorded
  // nothing.
  events.clear();
  EXPECT_EQ(rokan_general_get_video(nullptr), -1);
  EXPECT_TRUE(events.empty());
}

struct StateCase {
  int power_on_type;
  int state;
  // Expected flag after the notification, where 7 means that it was left alone.
  int timeout_flag;
};
class CloudState : public CloudTest, public testing::WithParamInterface<StateCase> {};

// The state is stored for every power-on type tried here, while the timeout flag follows it only
// for type 5.
TEST_P(CloudState, IsStoredAndDrivesTheConnectTimeoutFlag) {
  power_on_type = GetParam().power_on_type;
  rk_set_net_4g_connect_timeout_flag(7);  // so that "cleared" and "untouched" differ
  rokan_general_mqtt_notify_state_to_app(GetParam().state);
  EXPECT_EQ(rk_get_mqtt_status(), GetParam().state);
  EXPECT_EQ(rk_get_net_4g_connect_timeout_flag(), GetParam().timeout_flag);
}

// With type 5, states 4 and 3 set the flag to 1 and states 2 and 1 clear it to 0. Types 1, 8 and
// 10 keep the 7 written beforehand.
INSTANTIATE_TEST_SUITE_P(CloudAttrs, CloudState,
                         testing::Values(StateCase{5, 4, 1}, StateCase{5, 3, 1}, StateCase{5, 2, 0},
                                         StateCase{5, 1, 0}, StateCase{1, 4, 7}, StateCase{8, 3, 7},
                                         StateCase{10, 2, 7}));

TEST_F(CloudTest, CommandReceivedSetsStateFiveAndOpensTheWindow) {
  EXPECT_EQ(rokan_general_mqtt_need_read_notify_app(), 0);
  EXPECT_EQ(rk_get_mqtt_status(), 5);
  EXPECT_EQ(events.back(), "monitor");
}

// Follows the counter over several runs, with reset_cloud_attrs_for_tests() standing for the start
// of a new one. State 4 counts as an error: 2 becomes 3, and the second notification adds nothing.
TEST_F(CloudTest, KeepAliveErrorsCountOncePerRunUpToThree) {
  power_on_type = 11;
  gprkParam->RemoteControl = 1;
  RkStatistics* s = rk_get_rokan_statistics();
  s->KeepAliveErrorNum = 2;
  rokan_general_mqtt_notify_state_to_app(4);
  rokan_general_mqtt_notify_state_to_app(4);
  EXPECT_EQ(s->KeepAliveErrorNum, 3);
  rokan_general_mqtt_keep_alive_error_clear();
  EXPECT_EQ(s->KeepAliveErrorNum, 3) << "an error of this run is not cleared";

  rk::cloud::reset_cloud_attrs_for_tests();
  // The hooks are installed again after each reset, in the same order as in the fixture's
  // constructor, so that power_on_type is still read from this test.
  install_hooks();
  // This run has no error yet, so only the upper limit of 3 can hold the counter back.
  s->KeepAliveErrorNum = 3;
  rokan_general_mqtt_keep_alive_error_add();
  EXPECT_EQ(s->KeepAliveErrorNum, 3);
  rk::cloud::reset_cloud_attrs_for_tests();
  install_hooks();
  // In a run without an error the clear does take effect and brings 3 down to 0.
  rokan_general_mqtt_keep_alive_error_clear();
  EXPECT_EQ(s->KeepAliveErrorNum, 0);
  power_on_type = 5;
  rokan_general_mqtt_keep_alive_error_add();
  EXPECT_EQ(s->KeepAliveErrorNum, 0) << "counted for parameter-synchronisation wakes only";
}

// Compares addresses, so a table entry must be the accessor itself and not merely a function that
// behaves alike.
TEST_F(CloudTest, RegistrationFillsTheSdkTablesWithTheAccessors) {
  EXPECT_EQ(rokan_camera_info().rokan_camera_set_upload_pic_size, &rokan_camera_set_upload_pic_size);
  EXPECT_EQ(rokan_camera_info().rokan_camera_save_settings, &rokan_camera_save_settings);
  EXPECT_EQ(rokan_general_info().rokan_general_reboot_camera, &rokan_general_reboot_camera);
  EXPECT_EQ(rokan_general_info().rokan_general_mqtt_notify_state_to_app, &rokan_general_mqtt_notify_state_to_app);
  EXPECT_EQ(events.front(), "sys_table");
}

// The command is looked up under "command_type". An object without that key returns -2, and a type
// that has no action here returns -1. The Json objects keep ownership, as only raw pointers are
// passed.
TEST_F(CloudTest, HttpsCommandsGoStraightToTheirActions) {
  Json reboot = parse_json(R"({"command_type":"reboot"})");
  EXPECT_EQ(rk_internal_command_mgr(reboot.get()), 0);
  EXPECT_EQ(rk_camera_reboot(), 1);
  Json none = parse_json(R"({"key":"reboot"})");
  EXPECT_EQ(rk_internal_command_mgr(none.get()), -2);
  Json unknown = parse_json(R"({"command_type":"setting_changed"})");
  EXPECT_EQ(rk_internal_command_mgr(unknown.get()), -1);
}

}  // namespace
}  // namespace rk::test
