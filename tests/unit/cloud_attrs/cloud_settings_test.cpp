// Cloud settings against the parameter block: each key's conversion, fallback and range
// check, as written in the cloud protocol, applied through the registered tables and read
// back from the saved parameter file.
#include <regex>

#include "rk_curl_https_setting.h"

#include "cloud_fixture.h"

namespace rk::test {
namespace {

// Sends JSON changes through the check and apply steps of the registered tables and compares the
// bytes that reach the parameter file, then reads the keys back as the cloud would see them. A
// change is checked as a whole before any of it is applied, so one bad entry must leave block and
// file untouched. Other tests call setters directly to watch the flags and hooks they trigger, and
// compare the complete settings and status objects on the MQTT and HTTPS paths. The tests work on
// the one global parameter block, with poke writing to memory and saved() reading the file.
struct Byte {
  size_t offset;
  uint8_t value;
};

struct SettingCase {
  const char* name;
  // Holds a single key, since the test reads back only the first child.
  const char* change;            // the "changed_settings" object
  std::vector<Byte> before;      // block bytes set first
  std::vector<Byte> after;       // block bytes expected in the saved file
  // Written as printed JSON, so a text value carries its own quotes, as in "OFF".
  const char* read_back;         // the key's value as the cloud reads it afterwards
};

class SettingConversion : public CloudTest, public testing::WithParamInterface<SettingCase> {};

// Runs one key through the full cycle: preset bytes, check, apply, compare the file, read back.
// Stored and reported values often differ, for example mode 2 is stored as 1 and must still read
// back as 2.
TEST_P(SettingConversion, AppliesSavesAndReadsBack) {
  const SettingCase& c = GetParam();
  // The preset bytes differ from the expected result in the fallback cases, which separates "reset
  // to a default" from "left as it was".
  for (const Byte& b : c.before) poke(b.offset, b.value);
  Json change = parse_json(c.change);
  ASSERT_TRUE(change) << c.change;
  char error[PELTO_ATTR_ERROR_SIZE];
  // The check comes first because applying gives no result that could be tested here. On failure
  // the error text is shown.
  ASSERT_EQ(pelto_attr_check_settings(change.get(), error, sizeof error), 0) << error;
  pelto_attr_apply_settings(change.get());
  const std::vector<uint8_t> file = saved();
  // The size is asserted before the loop below indexes the file by offset.
  ASSERT_EQ(file.size(), 608u);
  for (const Byte& b : c.after) EXPECT_EQ(file[b.offset], b.value) << "byte " << b.offset;
  Json result(cJSON_CreateObject(), cJSON_Delete);
  // The item of the change itself names the key to read. Its value is not what comes back: a
  // request for video_fps 2 reads the stored byte 1 and reports 2.
  pelto_internal_attr_mgr(result.get(), change->child, 0, change.get());
  EXPECT_EQ(print_json(result.get()),
            std::string("{\"") + change->child->string + "\":" + c.read_back + "}");
}

const SettingCase kSettingCases[] = {
    {"mode_2", R"({"mode":2})", {}, {{kCamMode, 1}}, "2"},
    {"mode_3", R"({"mode":3})", {}, {{kCamMode, 2}}, "3"},
    {"mode_other", R"({"mode":7})", {}, {{kCamMode, 0}}, "1"},
    {"pic_size_2", R"({"pic_size":2})", {}, {{kImgSize, 2}}, "2"},
    {"pic_size_3", R"({"pic_size":3})", {}, {{kImgSize, 4}}, "3"},
    {"pic_size_other", R"({"pic_size":7})", {}, {{kImgSize, 5}}, "1"},
    {"video_size_2", R"({"video_size":2})", {}, {{kVideoSize, 1}}, "2"},
    {"video_size_3", R"({"video_size":3})", {}, {{kVideoSize, 0}}, "3"},
    {"video_size_other", R"({"video_size":1})", {}, {{kVideoSize, 2}}, "1"},
    {"video_length_2", R"({"video_length":2})", {}, {{kVideoLenth, 10}}, "2"},
    {"video_length_3", R"({"video_length":3})", {}, {{kVideoLenth, 15}}, "3"},
    {"video_length_other", R"({"video_length":9})", {}, {{kVideoLenth, 5}}, "1"},
    {"video_fps_1", R"({"video_fps":1})", {}, {{kVideoFps, 0}}, "1"},
    {"video_fps_other", R"({"video_fps":2})", {}, {{kVideoFps, 1}}, "2"},
    {"multi_shot_3", R"({"multi_shot":3})", {}, {{kMultishot, 3}}, "3"},
    {"multi_shot_above", R"({"multi_shot":4})", {}, {{kMultishot, 1}}, "1"},
    {"multi_shot_zero", R"({"multi_shot":0})", {{kMultishot, 2}}, {{kMultishot, 1}}, "1"},
    {"burst_interval", R"({"burst_interval":5})", {{kMultishotInterval, 3}}, {{kMultishotInterval, 1}}, "1"},
    {"night_vision", R"({"night_vision":1})", {{kNightMode, 0}}, {{kNightMode, 2}}, "1"},
    {"flash_distance_1", R"({"flash_distance":1})", {}, {{kFlashLed, 1}}, "1"},
    {"flash_distance_other", R"({"flash_distance":2})", {{kFlashLed, 1}}, {{kFlashLed, 0}}, "2"},
    {"stamp_switch_0", R"({"stamp_switch":0})", {{kStampSwitch, 1}}, {{kStampSwitch, 0}}, "0"},
    {"stamp_switch_ignored", R"({"stamp_switch":5})", {{kStampSwitch, 1}}, {{kStampSwitch, 1}}, "1"},
    {"battery_type_1", R"({"battery_type":1})", {}, {{kBatteryType, 1}}, "1"},
    {"battery_type_other", R"({"battery_type":3})", {{kBatteryType, 1}}, {{kBatteryType, 0}}, "0"},
    {"sd_cycle_0", R"({"sd_cycle":0})", {{kSdLoop, 1}}, {{kSdLoop, 0}}, "0"},
    {"sd_cycle_ignored", R"({"sd_cycle":2})", {{kSdLoop, 1}}, {{kSdLoop, 1}}, "1"},
    {"ac_frequency", R"({"ac_frequency":50})", {}, {{kLightFreq, 50}}, "50"},
    {"ac_frequency_beyond_a_byte", R"({"ac_frequency":300})", {{kLightFreq, 60}}, {{kLightFreq, 60}}, "60"},
    {"motion_sensitivity_9", R"({"motion_sensitivity":9})", {}, {{kPirSensitivity, 9}}, "9"},
    {"motion_sensitivity_0", R"({"motion_sensitivity":0})", {{kPirSensitivity, 2}}, {{kPirSensitivity, 5}}, "5"},
    {"motion_sensitivity_10", R"({"motion_sensitivity":10})", {{kPirSensitivity, 2}}, {{kPirSensitivity, 5}}, "5"},
    {"pir_switch_1", R"({"pir_switch":1})", {{kPirSwitch, 1}}, {{kPirSwitch, 0}}, "1"},
    {"pir_switch_other", R"({"pir_switch":0})", {{kPirSwitch, 0}}, {{kPirSwitch, 1}}, "0"},
    {"language", R"({"language":3})", {}, {}, "1"},
    {"transpic_on", R"({"transpic":1})", {{kUploadSwitch, 0x02}}, {{kUploadSwitch, 0x03}}, "1"},
    {"transpic_off", R"({"transpic":0})", {{kUploadSwitch, 0x03}}, {{kUploadSwitch, 0x02}}, "0"},
    {"transpic_refused", R"({"transpic":2})", {{kUploadSwitch, 0x01}}, {{kUploadSwitch, 0x01}}, "1"},
    {"transvideo_off", R"({"transvideo":0})", {{kUploadSwitch, 0x03}, {kVideoOptions, 1}},
     {{kUploadSwitch, 0x01}, {kVideoOptions, 2}}, "0"},
    {"transvideo_1", R"({"transvideo":1})", {{kUploadSwitch, 0x00}}, {{kUploadSwitch, 0x02}, {kVideoOptions, 1}}, "1"},
    {"transvideo_2", R"({"transvideo":2})", {{kUploadSwitch, 0x00}}, {{kUploadSwitch, 0x02}, {kVideoOptions, 2}}, "2"},
    {"transvideo_refused", R"({"transvideo":3})", {{kUploadSwitch, 0x02}, {kVideoOptions, 1}},
     {{kUploadSwitch, 0x02}, {kVideoOptions, 1}}, "1"},
    {"multi_shot_upload", R"({"multi_shot_upload":4})", {}, {{kSendMultishot, 4}}, "4"},
    {"verizon_priority", R"({"verizon_priority":1})", {}, {{kVerizonPriority, 1}}, "1"},
    {"frequency_2", R"({"frequency":2})", {{kRemoteControl, 1}, {kSendMode, 0}}, {{kSendMode, 2}, {kRemoteControl, 0}},
     "2"},
    {"frequency_0", R"({"frequency":0})", {{kSendMode, 2}}, {{kSendMode, 0}}, "0"},
    {"frequency_other", R"({"frequency":7})", {{kSendMode, 1}}, {{kSendMode, 0}}, "0"},
    {"remote_ctrl_1", R"({"remote_ctrl":1})", {{kSendMode, 2}, {kRemoteControl, 0}},
     {{kRemoteControl, 1}, {kSendMode, 0}}, "1"},
    {"remote_ctrl_0", R"({"remote_ctrl":0})", {{kRemoteControl, 1}}, {{kRemoteControl, 0}}, "0"},
    {"remote_ctrl_other", R"({"remote_ctrl":5})", {{kRemoteControl, 1}, {kSendMode, 0}},
     {{kRemoteControl, 0}, {kSendMode, 0}}, "0"},
    {"max_num_99", R"({"max_num":99})", {}, {{kSendMaxNum, 99}}, "99"},
    {"max_num_100", R"({"max_num":100})", {{kSendMaxNum, 20}}, {{kSendMaxNum, 0}}, "0"},
    {"delay_time", R"({"delay_time":"12:34:56"})", {{kPirDelaySwitch, 0}},
     {{kPirDelaySwitch, 1}, {kPirDelayTime, 12}, {kPirDelayTime + 1, 34}, {kPirDelayTime + 2, 56}}, R"("12:34:56")"},
    {"delay_time_shortest", R"({"delay_time":"00:00:03"})", {},
     {{kPirDelaySwitch, 1}, {kPirDelayTime, 0}, {kPirDelayTime + 1, 0}, {kPirDelayTime + 2, 10}}, R"("00:00:10")"},
    {"delay_time_minutes_keep_short_seconds", R"({"delay_time":"00:05:03"})", {},
     {{kPirDelaySwitch, 1}, {kPirDelayTime, 0}, {kPirDelayTime + 1, 5}, {kPirDelayTime + 2, 3}}, R"("00:05:03")"},
    {"delay_time_off", R"({"delay_time":"OFF"})", {{kPirDelaySwitch, 1}, {kPirDelayTime, 1}},
     {{kPirDelaySwitch, 0}, {kPirDelayTime, 0}, {kPirDelayTime + 2, 0}}, R"("OFF")"},
    {"delay_time_short_text", R"({"delay_time":"0:0:3"})", {{kPirDelaySwitch, 0}, {kPirDelayTime + 2, 7}},
     {{kPirDelaySwitch, 0}, {kPirDelayTime + 2, 7}}, R"("OFF")"},
    {"delay_time_out_of_range", R"({"delay_time":"24:00:00"})", {{kPirDelaySwitch, 0}, {kPirDelayTime, 0}},
     {{kPirDelaySwitch, 0}, {kPirDelayTime, 0}}, R"("OFF")"},
    {"delay_time_not_digits", R"({"delay_time":"ab:cd:ef"})", {{kPirDelaySwitch, 0}}, {{kPirDelaySwitch, 0}},
     R"("OFF")"},
    {"pir_interval_shortest", R"({"pir_interval":"00:00:03"})", {},
     {{kTimelapseSwitch, 1}, {kTimelapseTime, 0}, {kTimelapseTime + 1, 0}, {kTimelapseTime + 2, 5}}, R"("00:00:05")"},
    {"pir_interval_off", R"({"pir_interval":"OFF"})", {{kTimelapseSwitch, 1}}, {{kTimelapseSwitch, 0}}, R"("OFF")"},
    {"work_timer_1", R"({"work_timer_1":"06:30-18:45"})", {},
     {{kWorkTime1Switch, 1}, {kWorkTime1Start, 6}, {kWorkTime1Start + 1, 30}, {kWorkTime1Stop, 18},
      {kWorkTime1Stop + 1, 45}},
     R"("06:30-18:45")"},
    {"work_timer_1_off", R"({"work_timer_1":"OFF"})", {{kWorkTime1Switch, 1}, {kWorkTime1Start, 6}},
     {{kWorkTime1Switch, 0}, {kWorkTime1Start, 0}}, R"("OFF")"},
    {"work_timer_1_short_text", R"({"work_timer_1":"6:30-18:45"})", {{kWorkTime1Switch, 0}},
     {{kWorkTime1Switch, 0}}, R"("OFF")"},
    {"work_timer_2", R"({"work_timer_2":"22:00-05:15"})", {},
     {{kWorkTime2Switch, 1}, {kWorkTime2Start, 22}, {kWorkTime2Start + 1, 0}, {kWorkTime2Stop, 5},
      {kWorkTime2Stop + 1, 15}},
     R"("22:00-05:15")"},
    {"date_time_west", R"({"date_time":"-05:30"})", {},
     {{kTimeZoneSign, 1}, {kTimeZoneH, 0xFB}, {kTimeZoneM, 30}}, R"("-05:30")"},
    {"date_time_east", R"({"date_time":"+08:00"})", {}, {{kTimeZoneSign, 1}, {kTimeZoneH, 8}, {kTimeZoneM, 0}},
     R"("+08:00")"},
    {"date_time_without_sign", R"({"date_time":"05:30"})", {{kTimeZoneSign, 0}}, {{kTimeZoneSign, 0}}, R"("+00:00")"},
    {"name", R"({"name":"Deer Creek Cam 1"})", {},
     {{kCamName, 1}, {kCameraNameStr, 'D'}, {kCameraNameStr + 11, 'C'}, {kCameraNameStr + 12, 0}},
     R"("Deer Creek C")"},
    {"name_with_a_whole_multibyte_character", R"({"name":"Trail Caméra"})", {},
     {{kCamName, 1}, {kCameraNameStr + 9, 0xC3}, {kCameraNameStr + 10, 0xA9}, {kCameraNameStr + 11, 'r'},
      {kCameraNameStr + 12, 0}},
     R"("Trail Camér")"},
    {"name_not_cut_through_a_character", R"({"name":"Trail Camer\u00e9a"})", {},
     {{kCamName, 1}, {kCameraNameStr + 10, 'r'}, {kCameraNameStr + 11, 0}}, R"("Trail Camer")"},
    {"name_off", R"({"name":"OFF"})", {{kCamName, 1}, {kCameraNameStr, 'X'}}, {{kCamName, 0}, {kCameraNameStr, 0}},
     R"("OFF")"},
    {"name_empty", R"({"name":""})", {{kCamName, 1}, {kCameraNameStr, 'X'}}, {{kCamName, 0}, {kCameraNameStr, 0}},
     R"("OFF")"},
    {"starting_time", R"({"starting_time":"21:15"})", {{kSendMode, 2}},
     {{kBatchTimeHour, 1}, {kBatchTimeHour + 1, 21}, {kBatchTimeMinute, 15}, {kBatchTimeMinute + 1, 15}},
     R"("01:15")"},
    {"starting_time_ignored_without_batch", R"({"starting_time":"21:15"})", {{kSendMode, 0}, {kBatchTimeHour, 3}, {kBatchTimeMinute, 0}},
     {{kBatchTimeHour, 3}, {kBatchTimeHour + 1, 0}}, R"("03:00")"},
    {"time_zone", R"({"time_zone":"+01:00"})", {}, {}, R"("OFF")"},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(CloudAttrs, SettingConversion, testing::ValuesIn(kSettingCases),
                         [](const testing::TestParamInfo<SettingCase>& i) { return std::string(i.param.name); });

// Guards the table above: a key added to the settings report fails here until some case changes
// it.
TEST_F(CloudTest, EveryReportedKeyHasAConversionCase) {
  Json o(cJSON_CreateObject(), cJSON_Delete);
  rk_packet_all_ipc_attr(o.get());
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, o.get()) {
    bool covered = false;
    for (const SettingCase& c : kSettingCases) {
      // The quotes around the key stop a short key from matching inside a longer one, as
      // multi_shot would inside multi_shot_upload.
      covered |= std::string(c.change).find(std::string("\"") + item->string + "\"") != std::string::npos;
    }
    EXPECT_TRUE(covered) << item->string;
  }
}

// Two keys in one change must both reach the file, each with its own conversion: pic_size 3 is
// stored as 4 and video_fps 1 as 0.
TEST_F(CloudTest, PicSizeAndFpsChangeLandsInTheParameterFile) {
  Json change = parse_json(R"({"pic_size":3,"video_fps":1})");
  char error[PELTO_ATTR_ERROR_SIZE];
  ASSERT_EQ(pelto_attr_check_settings(change.get(), error, sizeof error), 0);
  pelto_attr_apply_settings(change.get());
  const auto file = saved();
  EXPECT_EQ(file[kImgSize], 4);
  EXPECT_EQ(file[kVideoFps], 0);
}

// Every setting refuses a value of the other JSON type, and nothing of the change is applied.
class WrongType : public CloudTest, public testing::WithParamInterface<const char*> {};

// Puts a valid pic_size before the wrong entry, so a check that applied entries as it went along
// would already have changed the picture size.
TEST_P(WrongType, RefusesTheChangeWithItsTextAndLeavesTheFileAlone) {
  // Writes the block out first, so the file exists and matches memory when the copy for comparison
  // is taken.
  rk_save_para();
  const auto before = saved();
  const std::string change = std::string(R"({"pic_size":3,)") + GetParam() + "}";
  Json doc = parse_json(change);
  ASSERT_TRUE(doc) << change;
  char error[PELTO_ATTR_ERROR_SIZE];
  EXPECT_EQ(pelto_attr_check_settings(doc.get(), error, sizeof error), -1);
  // Index 1 is the second member, the wrong one. The error text has to name it and not the valid
  // pic_size.
  const std::string key = cJSON_GetArrayItem(doc.get(), 1)->string;
  EXPECT_EQ(std::string(error), "Error message: Wrong data type. - " + key);
  EXPECT_EQ(saved(), before);
  // The file alone would not reveal a change made only in memory, so the live block is compared as
  // well.
  EXPECT_EQ(gprkParam->ImgSize, before[kImgSize]);
}

// Numbers in quotes are not converted, and a boolean or an array is refused where a number is
// expected. Keys that hold text, such as delay_time and name, get a number instead.
INSTANTIATE_TEST_SUITE_P(CloudAttrs, WrongType, testing::Values(
    R"("mode":"2")", R"("video_size":"1")", R"("video_length":true)", R"("video_fps":"1")", R"("multi_shot":[1])",
    R"("burst_interval":"1")", R"("night_vision":"1")", R"("flash_distance":"1")", R"("stamp_switch":"1")",
    R"("battery_type":"1")", R"("sd_cycle":"1")", R"("ac_frequency":"50")", R"("motion_sensitivity":"5")",
    R"("pir_switch":"1")", R"("language":"1")", R"("transpic":"1")", R"("transvideo":"1")",
    R"("verizon_priority":"1")", R"("frequency":"1")", R"("remote_ctrl":"1")", R"("max_num":"1")",
    R"("delay_time":10)", R"("pir_interval":10)", R"("work_timer_1":1)", R"("work_timer_2":1)",
    R"("date_time":5)", R"("name":1)", R"("starting_time":6)", R"("time_zone":1)", R"("multi_shot_upload":"1")",
    R"("gps_on":1)"));

// Calls the two setters directly, because their side effects do not show in the saved bytes.
// Sending modes 1 and 2 both count as batch sending, and 0 means sending without a batch.
TEST_F(CloudTest, FrequencyAndRemoteControlRaiseTheirFlags) {
  // Starts in batch sending, so that switching remote control on has a batch to leave.
  poke(kSendMode, 2);
  EXPECT_EQ(rokan_camera_set_settings_check_frequency(1), 0);
  EXPECT_EQ(rk_need_batch_send(), 1) << "leaving batch sending must flush the batch";
  EXPECT_EQ(rk_get_net_4g_mqtt_mod_need_reset_flag(), 1) << "the module path must follow RemoteControl";

  // Clears the flags raised above, otherwise the last expectation of this test would pass without
  // the final call doing anything.
  rk::remote::reset_request_flags();
  events.clear();
  EXPECT_EQ(rokan_camera_set_sending_frequency(1), 0);
  // Remote control was switched on at the top of this test, so the 0 shows that choosing a batch
  // mode turns it off.
  EXPECT_EQ(peek(kRemoteControl), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"batch_time:1"}));
  // Going from mode 1 to mode 2 must not call update_batch_time again, so the event count stays at
  // 1.
  EXPECT_EQ(rokan_camera_set_sending_frequency(2), 0);  // already batch sending: timer kept
  EXPECT_EQ(events.size(), 1u);
  // Leaving batch sending through the frequency setter must ask for the flush just as the remote
  // control setter does.
  EXPECT_EQ(rokan_camera_set_sending_frequency(0), 0);
  EXPECT_EQ(rk_need_batch_send(), 1);
}

// Covers both reasons for not raising the module reset flag. The first call changes the value from
// 0 to 1 but runs in set-up mode; the second runs in an ordinary wake but finds the value already
// at 1.
TEST_F(CloudTest, RemoteControlChangeInSetupModeLeavesTheModulePathAlone) {
  power_on_type = 1;
  poke(kRemoteControl, 0);
  rokan_camera_set_settings_check_frequency(1);
  EXPECT_EQ(rk_get_net_4g_mqtt_mod_need_reset_flag(), 0);
  power_on_type = 5;
  rokan_camera_set_settings_check_frequency(1);  // unchanged value
  EXPECT_EQ(rk_get_net_4g_mqtt_mod_need_reset_flag(), 0);
}

// The accepted value 0 reaches the recorder hook during the call, and the ignored value 7 must not
// reach it at all.
TEST_F(CloudTest, SdCycleIsPushedToTheRecorderAtOnce) {
  rokan_camera_set_sdcard_cycle_enable(0);
  rokan_camera_set_sdcard_cycle_enable(7);
  EXPECT_EQ(events, (std::vector<std::string>{"sys_table", "sd_loop:0"}));
}

// Writes the bytes from which the expected settings text is derived, in memory only. Most of them
// differ between stored and reported form, for example video length 10 is reported as 2 and hour
// 0xFB, which is -5 as a signed byte, becomes "-05:30". A byte changed here needs the matching
// change in the expected text.
void fill_known_block(uint8_t* b) {
  const Byte bytes[] = {{kCamMode, 1}, {kImgSize, 4}, {kVideoSize, 0}, {kVideoLenth, 10}, {kVideoFps, 0},
                        {kMultishot, 2}, {kFlashLed, 1}, {kStampSwitch, 1}, {kBatteryType, 0}, {kSdLoop, 1},
                        {kLightFreq, 60}, {kPirSensitivity, 7}, {kPirSwitch, 0}, {kPirDelaySwitch, 1},
                        {kPirDelayTime, 0}, {kPirDelayTime + 1, 0}, {kPirDelayTime + 2, 30}, {kTimelapseSwitch, 0},
                        {kWorkTime1Switch, 1}, {kWorkTime1Start, 6}, {kWorkTime1Start + 1, 30}, {kWorkTime1Stop, 18},
                        {kWorkTime1Stop + 1, 45}, {kWorkTime2Switch, 0}, {kTimeZoneSign, 1}, {kTimeZoneH, 0xFB},
                        {kTimeZoneM, 30}, {kUploadSwitch, 3}, {kVideoOptions, 1}, {kVerizonPriority, 0},
                        {kSendMode, 0}, {kCamName, 1}, {kRemoteControl, 1}, {kSendMaxNum, 20}};
  for (const Byte& x : bytes) b[x.offset] = x.value;
  // Clears 13 bytes, the 12 of the longest name and its terminator, because the copy of "Ridge"
  // brings no terminator of its own.
  memset(b + kCameraNameStr, 0, 13);
  memcpy(b + kCameraNameStr, "Ridge", 5);
}

// Written by hand from the protocol's key order and conversions for the block above.
constexpr const char* kSettingsFixture =
    R"({"mode":2,"pic_size":3,"video_size":3,"video_length":2,"video_fps":1,"multi_shot":2,"burst_interval":1,)"
    R"("night_vision":1,"flash_distance":1,"stamp_switch":1,"battery_type":0,"sd_cycle":1,"ac_frequency":60,)"
    R"("motion_sensitivity":7,"pir_switch":1,"language":1,"delay_time":"00:00:30","pir_interval":"OFF",)"
    R"("work_timer_1":"06:30-18:45","work_timer_2":"OFF","date_time":"-05:30","transpic":1,"transvideo":1,)"
    R"("verizon_priority":0,"frequency":0,"name":"Ridge","remote_ctrl":1,"max_num":20})";
// N takes the place of the two card figures, which no hook scripts. The other values come from the
// hooks, such as 126 tenths printed as 12.6, and from the statistics that the test sets to 7 and
// 3.
constexpr const char* kStatusFixture =
    R"({"firmware_version":"RXP4KBsW6T3","signal_percent":80,"battery_internal_v":75,"battery_external_v":12.6,)"
    R"("sd_usage":N,"sd_remain":N,"taken":7,"sent":3,"gps_data":"0,0"})";

// Replaces the digits after sd_usage and sd_remain with N and keeps the key through group 1. The
// raw string needs its own delimiter because the pattern contains a closing parenthesis followed
// by a quote, which would end a plain one.
std::string without_card_figures(const std::string& s) {
  return std::regex_replace(s, std::regex(R"re(("sd_(usage|remain)"):\d+)re"), "$1:N");
}

// Builds each object once per path and compares the printed text, so key order and number format
// must agree as well as the values.
TEST_F(CloudTest, SettingsAndStatusObjectsMatchTheFixturesOnBothPaths) {
  fill_known_block(block());
  // These counters are not part of the parameter block, so fill_known_block does not set them.
  rk_get_rokan_statistics()->TriggerTimes = 7;
  rk_get_rokan_statistics()->SendPicDayCnt = 3;
  Json mqtt_settings(cJSON_CreateObject(), cJSON_Delete), https_settings(cJSON_CreateObject(), cJSON_Delete);
  Json mqtt_status(cJSON_CreateObject(), cJSON_Delete), https_status(cJSON_CreateObject(), cJSON_Delete);
  pelto_packet_all_ipc_attr(mqtt_settings.get());
  rk_packet_all_ipc_attr(https_settings.get());
  pelto_packet_all_ipc_status(mqtt_status.get());
  rk_packet_all_ipc_status(https_status.get());
  EXPECT_EQ(print_json(mqtt_settings.get()), kSettingsFixture);
  EXPECT_EQ(print_json(https_settings.get()), kSettingsFixture);
  EXPECT_EQ(without_card_figures(print_json(mqtt_status.get())), kStatusFixture);
  EXPECT_EQ(without_card_figures(print_json(https_status.get())), kStatusFixture);
}

// The new hook set replaces the fixture's and scripts only the missing card. All three figures
// must then be 0, including the remaining space of the internal memory.
TEST_F(CloudTest, CardFiguresAreZeroWithoutACard) {
  rk::cloud::CloudDeviceHooks h;
  h.card_present = [] { return false; };
  rk::cloud::set_cloud_device_hooks(std::move(h));
  EXPECT_EQ(rokan_camera_get_sd_external_usage(), 0);
  EXPECT_EQ(rokan_camera_get_sd_external_remain(), 0);
  EXPECT_EQ(rokan_camera_get_emmc_internal_remain(), 0);
}

// The percent hook still returns 75, yet the report must say 0 because the pack's voltage reads 0.
TEST_F(CloudTest, StatusCarriesZeroPercentWithoutAnInternalPack) {
  internal_tenths = 0;
  Json status(cJSON_CreateObject(), cJSON_Delete);
  rk_packet_all_ipc_status(status.get());
  EXPECT_EQ(cJSON_GetObjectItem(status.get(), "battery_internal_v")->valueint, 0);
  // Only the sign is checked, since the figures are not scripted and have no fixed value.
  const int usage = cJSON_GetObjectItem(status.get(), "sd_usage")->valueint;
  const int remain = cJSON_GetObjectItem(status.get(), "sd_remain")->valueint;
  EXPECT_GE(usage, 0);
  EXPECT_GE(remain, 0);
}

// Installs hooks without the voltage readers, so the values must come from the recorder's store.
// An ADC_LIBAT_VALUE of 0 makes the internal reading fall back to ADC_BAT_VALUE, giving 118.
TEST_F(CloudTest, BatteryReadingsComeFromTheRecorderStoreWithoutHooks) {
  rk::cloud::CloudDeviceHooks h;
  h.battery_percent = [] { return 64; };
  rk::cloud::set_cloud_device_hooks(std::move(h));
  store_->ints["ADC_LIBAT_VALUE"] = 0;  // no pack: the battery is the internal supply
  store_->ints["ADC_BAT_VALUE"] = 118;
  store_->ints["ADC_DC_VALUE"] = 124;
  EXPECT_EQ(rokan_camera_get_battery_internal_voltage(), 118);
  EXPECT_EQ(rokan_camera_get_battery_external_voltage(), 124);
  Json status(cJSON_CreateObject(), cJSON_Delete);
  rk_packet_all_ipc_status(status.get());
  // The key ends in _v but carries the percentage from the hook, not the 118 tenths read above.
  EXPECT_EQ(cJSON_GetObjectItem(status.get(), "battery_internal_v")->valueint, 64);
  // 124 tenths are reported as 12.4, hence the comparison as a double.
  EXPECT_DOUBLE_EQ(cJSON_GetObjectItem(status.get(), "battery_external_v")->valuedouble, 12.4);
  EXPECT_EQ(cJSON_GetObjectItem(status.get(), "signal_percent"), nullptr) << "unknown values are left out";
}

// Goes through the whole HTTPS exchange: the report is built from the installed objects, then
// answers are fed back to change settings and to start a command.
TEST_F(CloudTest, HttpsReportCarriesTheObjectsAndItsAnswerAppliesSettings) {
  // Connects the attribute objects and answer handlers to the HTTPS module; both are taken out
  // again at the end of the test.
  rk::cloud::install_https_attributes();
  fill_known_block(block());
  char doc[4096];
  ASSERT_EQ(rk_curl_https_get_post_info(doc, sizeof doc), 1);
  Json report = parse_json(doc);
  ASSERT_TRUE(report);
  EXPECT_EQ(print_json(cJSON_GetObjectItem(report.get(), "camera_settings")), kSettingsFixture);
  // Nine is the number of keys in the status text compared above. Counting them avoids the card
  // figures, whose values are not fixed.
  EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(report.get(), "status")), 9);

  // Both entry shapes; "gps_on" is known here and changes nothing.
  EXPECT_EQ(rk_curl_https_post_response_notify(
                R"({"different_settings":[{"key":"pic_size","value":2},{"video_fps":1},{"gps_on":1}],"commands":[]})"),
            -1);  // the gps_on setter always reports -1
  // The -1 does not mean that nothing happened: the two valid entries of the same answer are
  // applied and saved, fps 1 as byte 0.
  const auto file = saved();
  EXPECT_EQ(file[kImgSize], 2);
  EXPECT_EQ(file[kVideoFps], 0);

  // Here the second entry has the wrong type, which the check finds before applying, so the valid
  // pic_size 3 ahead of it must not be stored either.
  EXPECT_NE(rk_curl_https_post_response_notify(R"({"different_settings":[{"pic_size":3},{"mode":"x"}],"commands":[]})"),
            0);
  EXPECT_EQ(saved()[kImgSize], 2) << "one invalid entry must refuse them all";

  // An empty settings list does not keep the commands from running.
  rk_curl_https_post_response_notify(R"({"different_settings":[],"commands":[{"command_type":"get_pic"}]})");
  EXPECT_EQ(rk_send_pic(), 1);
  // The fixture's destructor does not undo this installation, so the test puts empty handlers and
  // objects back itself.
  rk::https::set_answer_handlers({});
  rk::https::set_attribute_objects({});
}

}  // namespace
}  // namespace rk::test
