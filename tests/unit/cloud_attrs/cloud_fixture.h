// Fixture of the cloud attribute tests: a board root with a parameter file holding the
// factory block, the camera tables registered, hooks scripted, every request flag at 0.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pelto_attr_action.h"
#include "rk_cloud_attrs.h"
#include "rk_param_fixture.h"
#include "rk_request_flags.h"
#include "rk_subscribe.h"
#include "rokan_json.h"

namespace rk::test {

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;
// The length is passed along with the text. The returned Json frees the whole tree with
// cJSON_Delete, so pointers to its items must not outlive it.
inline Json parse_json(const std::string& t) { return Json(rokan_json_parse(t.data(), t.size()), cJSON_Delete); }
// Prints through a fixed buffer of 4096 bytes. A negative length becomes "<fail>", which is not
// JSON, so a comparison with expected text fails visibly.
inline std::string print_json(const cJSON* o) {
  char buf[4096];
  const int n = rokan_json_to_string(o, buf, sizeof buf);
  return n < 0 ? "<fail>" : std::string(buf, static_cast<size_t>(n));
}

// Byte offsets of the parameter block as the persisted layout defines them.
inline constexpr size_t kCamMode = 12, kImgSize = 13, kMultishot = 14, kMultishotInterval = 15, kVideoSize = 16,
                        kVideoLenth = 17, kVideoOptions = 18, kVideoFps = 19, kFlashLed = 20, kSdLoop = 21,
                        kBatteryType = 22, kNightMode = 24, kLightFreq = 26, kTimeZoneSign = 32, kTimeZoneH = 33,
                        kTimeZoneM = 34, kPirSensitivity = 35, kCamName = 39, kPirSwitch = 40, kPirDelaySwitch = 41,
                        kTimelapseSwitch = 42, kWorkTime1Switch = 43, kWorkTime2Switch = 44, kStampSwitch = 46,
                        kWorkTime1Start = 54, kWorkTime1Stop = 62, kWorkTime2Start = 70, kWorkTime2Stop = 78,
                        kTimelapseTime = 86, kPirDelayTime = 94, kBatchTimeHour = 114, kBatchTimeMinute = 118,
                        kRemoteControl = 126, kUploadSwitch = 129, kSendMaxNum = 130, kSendMode = 131,
                        kSendMultishot = 132, kVerizonPriority = 133, kCameraNameStr = 270;

// Gives each test a loaded parameter block, cleared request state and scripted device hooks. Code
// under test reports back through these hooks into events, in call order, and tests steer it by
// changing the public-style members or the block's bytes.
class CloudTest : public ParamTest {
 protected:
  // The order matters: the factory block is saved before the parameters are loaded, and the hooks
  // are in place before registration, which calls register_sys_table and so leaves "sys_table" as
  // the first event.
  CloudTest() {
    RkCustomerParam factory{};
    rk_customer_param_reset(&factory, 0);
    rk_customer_param_save(&factory, 1);
    rk_get_rokan_param();
    rk::remote::reset_request_flags();
    rk::transfer::clear_subscriptions();
    rk::cloud::reset_cloud_attrs_for_tests();
    install_hooks();
    EXPECT_EQ(rokan_register_all_actionandattribute(), 0);
  }
  // Repeats the resets so that a flag or subscription raised by one test does not reach the next
  // one in the same process.
  ~CloudTest() override {
    rk::cloud::reset_cloud_attrs_for_tests();
    rk::remote::reset_request_flags();
    rk::transfer::clear_subscriptions();
  }

  // The lambdas read the members when called, so a test may change power_on_type or
  // internal_tenths afterwards without installing again. Voltages are in tenths: 126 is reported
  // as 12.6.
  void install_hooks() {
    rk::cloud::CloudDeviceHooks h;
    h.power_on_type = [this] { return power_on_type; };
    h.signal_percent = [] { return 80; };
    h.battery_internal_tenths = [this] { return internal_tenths; };
    h.battery_percent = [] { return 75; };
    h.battery_external_tenths = [] { return 126; };
    h.recorder_sd_loop = [this](uint8_t v) { events.push_back("sd_loop:" + std::to_string(v)); };
    h.update_batch_time = [this](int v) { events.push_back("batch_time:" + std::to_string(v)); };
    h.need_handle_monitor_start = [this] { events.push_back("monitor"); };
    h.module_update_start = [this] { events.push_back("module_update_thread"); };
    h.fw_update_start = [this] { events.push_back("fw_update_thread"); };
    h.delay_shutdown_start = [this](int s) { events.push_back("delay_shutdown:" + std::to_string(s)); };
    h.fw_version = [] { return std::string("RXP4KBsW6T3"); };
    h.register_sys_table = [this] {
      events.push_back("sys_table");
      return 0;
    };
    rk::cloud::set_cloud_device_hooks(std::move(h));
  }

  // Byte view of the live block in memory, with no bounds check on the offsets used by poke and
  // peek.
  uint8_t* block() { return reinterpret_cast<uint8_t*>(gprkParam); }
  // Changes memory only. The file keeps its old byte until something saves the block.
  void poke(size_t offset, uint8_t v) { block()[offset] = v; }
  uint8_t peek(size_t offset) { return block()[offset]; }
  // Reads the file and not the block, so a test can tell a saved change from one made only in
  // memory.
  std::vector<uint8_t> saved() { return file_bytes(rk::param::kParamFile); }

  // 5 stands for an ordinary wake here; tests set 1 for set-up mode.
  int power_on_type = 5;
  int internal_tenths = 120;
  std::vector<std::string> events;
};

}  // namespace rk::test
