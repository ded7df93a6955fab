/*
 * Decides whether a capture may start and then asks for it twice, with a one-byte real-time
 * command and a mode line in the recorder's FIFO. A key press in set-up mode passes the rate
 * limit, storage and sending checks in rk_start_capture, then rk_key_sync_short_press picks the
 * mode, refreshes day/night and hands over to rk_media_excute_capture. Recorder state is exchanged
 * through shared variables read and written by SID. Formatting and loop clean-up use them as a
 * handshake: clear the variable, send the request, poll until it turns non-zero.
 */
#include "rk_capture.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "rk_clock.h"
#include "rk_files.h"
#include "rk_ipc.h"
#include "rk_log.h"
#include "rk_param.h"
#include "rk_recorder_fifo.h"
#include "rk_recorder_hooks.h"
#include "rk_recorder_link.h"
#include "rk_rtos_channel.h"

namespace rk::recorder {
namespace {

// Holds the last result of rk_get_night_mode, and stays 0 (day) until that has run once.
std::atomic<int> g_night{0};
std::atomic<int> g_upload_for_pv{0};

// Lock order: rk_start_capture takes this mutex and, still holding it, calls
// rk_key_sync_short_press, which takes the one below. Taking them the other way round could
// deadlock, and neither may be locked twice by one thread.
std::mutex rk_key_sync_short_press_finish_mutex;
std::mutex rk_start_capture_process_finish_mutex;

// A test-key hold: set when a capture is let through, released when its time is up. The
// deadline, not a sleeping thread, decides, so a press is judged by the clock alone.
class KeyHold {
 public:
  explicit KeyHold(const char* thread_name) : name_(thread_name) {}
  bool held() {
    std::lock_guard<std::mutex> l(mu_);
    // Zero means no hold is set. The deadline itself is already outside the hold: started at 5000
    // for 1200 ms, it is on at 6199 and off at 6200.
    const bool on = until_ms_ != 0 && rk::platform::clock().monotonic_ms() < until_ms_;
    // An expired hold is cleared by the first query after its deadline, so the "end" line is
    // logged once per hold and may come well after the time was up.
    if (!on && until_ms_ != 0) {
      until_ms_ = 0;
      RK_MODLOG(RK_LOG_INFO, RK_LOG_MOD_MQTT, "%s end\n", name_);
      RK_LOGI("%s end\n", name_);
    }
    return on;
  }
  void start(int64_t hold_ms) {
    std::lock_guard<std::mutex> l(mu_);
    until_ms_ = rk::platform::clock().monotonic_ms() + hold_ms;
    RK_MODLOG(RK_LOG_INFO, RK_LOG_MOD_MQTT, "%s start successful\n", name_);
    RK_LOGI("%s start successful\n", name_);
  }
  void reset() {
    std::lock_guard<std::mutex> l(mu_);
    until_ms_ = 0;
  }

 private:
  // Kept as a bare pointer, so the text must outlive the object; both holds below pass string
  // literals.
  const char* name_;
  std::mutex mu_;
  int64_t until_ms_ = 0;
};

KeyHold g_picture_hold("rk_capture_process_monitor_thread");
KeyHold g_video_hold("rk_capture_process_for_pv_monitor_thread");

int poweron_type() { return call_hook(hooks().poweron_type, "poweron_type", 0); }
int media_status() { return call_hook(hooks().media_status, "media_status", 0); }
void set_media_status(int v) { call_hook_void(hooks().set_media_status, "set_media_status", v); }

// An empty result means the variable could not be read, which callers must keep apart from a real
// status of 0.
std::optional<int32_t> record_status() {
  int32_t v = 0;
  if (rk_ipc_get_globalvariables(SID_RECORD_STATUS, &v, sizeof v) != 0) return std::nullopt;
  return v;
}

void set_record_status(int32_t v) { rk_ipc_set_globalvariables(SID_RECORD_STATUS, &v, sizeof v); }

void request_capture(int mode) {
  const char m = static_cast<char>(mode);
  rk_rtos_cmd_set(RTOS_CMD_CAPTURE, &m);
  // The mode line goes second, whatever became of the real-time record.
  write_fifo_line(kCardvFifo, "rtkmode " + std::to_string(mode));
}

void stop_recording_by_key() {
  RK_LOGI("stop record.\n");
  rk_ipc_isend_cardv(RK_IPC_MSG_STOP_RECORD, nullptr, 0);
  set_media_status(0);
}

}  // namespace

// Only power-on type 4 with Multishot other than 1 selects the burst variants: camera mode 2 then
// gives 6, while power-on type 1 gives 4. Camera mode 1 ignores both and yields 3 only when the
// record status is 0; -1 stands for no capture mode.
int capture_mode_for(int cam_mode, int poweron, int multishot, int record_status_value) {
  const bool remote_burst = poweron == 4 && multishot != 1;
  switch (cam_mode) {
    case 0:
      return remote_burst ? 2 : 0;
    case 1:
      return record_status_value == 0 ? 3 : -1;
    case 2:
      return remote_burst ? 6 : 4;
    default:
      return -1;
  }
}

void reset_capture_state() {
  g_night = 0;
  g_upload_for_pv = 0;
  g_picture_hold.reset();
  g_video_hold.reset();
}

}  // namespace rk::recorder

using namespace rk::recorder;

int rk_media_excute_capture(int camMode) {
  set_media_status(2);
  RK_LOGI("camera_mode:%d\n", camMode);
  const RkCustomerParam* p = rk_get_rokan_param();
  if (camMode == 1 || camMode == 2) {
    if (camMode == 1) RK_LOGI("recv RK_CAMMODE_VIDEO\n");
    const auto status = record_status();
    if (!status) {
      RK_ERROR("Get SID_RECORD_STATUS fail!\n");
      return -1;
    }
    RK_LOGI("SID_RECORD_STATUS :%d\n", *status);
    // Status 2 turns the request into a stop, in camera modes 1 and 2 alike.
    if (*status == 2) {
      stop_recording_by_key();
      return 0;
    }
    // Any other non-zero status blocks a new video but not camera mode 2, which goes on to its
    // request.
    if (camMode == 1 && *status != 0) return 0;
    set_record_status(1);
    // The status is passed as a literal 0 because the line above has just set it to 1; reading it
    // again would turn camera mode 1 into -1 instead of 3.
    request_capture(capture_mode_for(camMode, poweron_type(), p->Multishot, 0));
    return 0;
  }
  if (camMode == 0) {
    request_capture(capture_mode_for(0, poweron_type(), p->Multishot, 0));
    return 0;
  }
  return -1;
}

int rk_get_night_mode() {
  int lum = 0;
  bool night = false;
  // The presence of this file forces night without asking the MCU for a reading.
  if (rk::platform::file_exists("/tmp/debug_nt")) {
    lum = 100;
    night = true;
  } else {
    lum = call_hook(hooks().mcu_luminance, "mcu_luminance", 0);
    // A reading of 379 is night, 380 is day.
    night = lum < 380;
  }
  RK_LOGI("luminance value:%d\n", lum);
  g_night = night ? 1 : 0;
  return g_night;
}

int rk_is_night_mode() { return g_night; }

void rk_media_switch_daynight() {
  const int32_t night = rk_get_night_mode();
  RK_LOGD("night_status:%d\n", night);
  const char n = static_cast<char>(night);
  rk_rtos_cmd_set(RTOS_CMD_DAYNIGHT, &n);
  // The recorder gets the full four-byte value, whereas the real-time command above carries a
  // single byte.
  rk_ipc_isend_cardv(RK_IPC_MSG_DAYNIGHT, &night, sizeof night);
}

int rk_media_setting_sensor(int value) {
  const char v = static_cast<char>(value);
  return rk_rtos_cmd_set(RTOS_CMD_SENSOR_STANDBY, &v);
}

int rk_check_stop_video() {
  const auto status = record_status();
  if (!status) return -1;
  if (*status == 1) {
    RK_LOGI("stop record.\n");
    const int32_t s = *status;
    rk_ipc_isend_cardv(RK_IPC_MSG_STOP_RECORD, &s, sizeof s);
    rk::platform::clock().sleep_ms(1500);
  }
  // Returns the status as read before the stop, so 1 tells the caller that a recording was running
  // and a stop was sent. Status 2 is returned without sending one.
  return *status;
}

int rk_ipc_sync_camera_param() {
  uint8_t buf[68] = {};
  // The block is read before it is changed so that bytes 56 to 67, which no field below covers, go
  // back as they were.
  rk_ipc_get_globalvariables(SID_CAMERA_PARMA, buf, sizeof buf);
  const RkCustomerParam* p = rk_get_rokan_param();
  auto put_int = [&buf](size_t off, int32_t v) { std::memcpy(buf + off, &v, sizeof v); };
  // Text fields are bounded to their 16-byte slots and always terminated.
  auto put_text = [&buf](size_t off, const char* text, size_t field) {
    std::memset(buf + off, 0, 16);
    // strnlen keeps the read inside the source field even if it has no terminator. A 20-character
    // name is cut to 15 bytes, leaving the cleared 16th as the end.
    std::memcpy(buf + off, text, std::min<size_t>(strnlen(text, field), 15));
  };
  put_int(0, p->CamName);
  put_text(4, p->CameraNameStr, sizeof p->CameraNameStr);
  put_int(20, p->GpsSwitch);
  put_text(24, p->Latitude, sizeof p->Latitude);
  put_text(40, p->Longitude, sizeof p->Longitude);
  return rk_ipc_set_globalvariables(SID_CAMERA_PARMA, buf, sizeof buf);
}

int rk_sd_card_format(int which) {
  const int32_t zero = 0;
  // Cleared before the request, otherwise the result of an earlier format would end the poll below
  // at once.
  rk_ipc_set_globalvariables(SID_SDCARD_FORMAT_RESULT, &zero, sizeof zero);
  if (which != 0 && which != 1) {
    RK_ERROR("Sdcard format fail, error type\n");
    return 1;
  }
  write_fifo_line(kCardvFifo, which == 1 ? "format 1" : "format 0");
  int32_t result = 0;
  // Polls for about 5 seconds (500 waits of 10 ms). Without an answer the result stays 0, which
  // counts as failure; the recorder's 1 for success becomes this function's 0.
  for (int i = 0; i < 500; ++i) {
    int32_t v = 0;
    if (rk_ipc_get_globalvariables(SID_SDCARD_FORMAT_RESULT, &v, sizeof v) == 0 && v != 0) {
      result = v;
      break;
    }
    rk::platform::clock().sleep_ms(10);
  }
  RK_LOGI("SdEmmc card format result:%d.(1:success, others fail)\n", result);
  return result == 1 ? 0 : 1;
}

int rk_media_card_format(int which) {
  call_hook_void(hooks().sd_led_format_indication, "sd_led_format_indication");
  if (rk_sd_card_format(which) == 0) {
    if (which == 1) {
      RK_LOGI("SD format success\n");
    } else {
      RK_LOGI("Emmc format success\n");
    }
    call_hook_void(hooks().set_sd_companion, "set_sd_companion", 1);
    return 0;
  }
  call_hook_void(hooks().set_sd_companion, "set_sd_companion", 3);
  return 1;
}

void rk_media_emmc_loop() {
  const RkCustomerParam* p = rk_get_rokan_param();
  if (p->SdLoop == 0) return;
  RK_LOGI("\n");
  const uint8_t loop = p->SdLoop;
  rk_ipc_isend_cardv(RK_IPC_MSG_SD_LOOP, &loop, 1);
  const int32_t zero = 0;
  // Must precede the clean-up message: a state left from an earlier run would end the wait
  // immediately, and clearing it later could erase the answer.
  rk_ipc_set_globalvariables(SID_EMMC_LOOP_STATE, &zero, sizeof zero);
  rk_ipc_isend_cardv(RK_IPC_MSG_LOOP_CLEANUP, nullptr, 0);
  int left = 100;
  while (left > 0) {
    int32_t state = 0;
    if (rk_ipc_get_globalvariables(SID_EMMC_LOOP_STATE, &state, sizeof state) == 0 && state != 0) break;
    rk::platform::clock().sleep_ms(100);
    --left;
  }
  // Logs the waits left out of 100, each 100 ms: 97 means the answer came after about 300 ms, and
  // 0 means the 10 seconds ran out.
  RK_LOGI("timelast:%d\n", left);
}

int rk_key_sync_short_press() {
  std::lock_guard<std::mutex> l(rk_start_capture_process_finish_mutex);
  const RkCustomerParam* p = rk_get_rokan_param();
  int mode = p->CamMode;
  const int type = poweron_type();
  // Power-on type 8 with PicUponDailyReport set takes a picture whatever the configured camera
  // mode is.
  if (type == 8 && p->PicUponDailyReport == 1) {
    call_hook(hooks().mcu_watchdog_set, "mcu_watchdog_set", -1, 30);
    mode = 0;
  } else if (type == 1 && (p->CamMode == 0 || p->CamMode == 2)) {
    call_hook(hooks().mcu_watchdog_set, "mcu_watchdog_set", -1, 60);
  }
  // Refuses only when both stores report 2; one of them alone does not stop the capture.
  if (call_hook(hooks().emmc_companion, "emmc_companion", 0) == 2 &&
      call_hook(hooks().sd_companion, "sd_companion", 0) == 2) {
    RK_LOGW("Emmc and SD Fulled.\n");
    return -1;
  }
  rk_media_switch_daynight();
  rk_media_excute_capture(mode);
  return 0;
}

// The hold starts before the storage and sending checks, so a press they refuse still uses up the
// interval. The mutex stays locked through the 1150 ms of pauses below, so a second caller waits
// and is judged by the clock once it gets in.
int rk_start_capture() {
  std::lock_guard<std::mutex> l(rk_key_sync_short_press_finish_mutex);
  const RkCustomerParam* p = rk_get_rokan_param();
  // The rate limit and the camera parameter sync apply to power-on type 1 alone; other types go
  // straight to the storage check.
  const bool setup = poweron_type() == 1;
  if (setup) {
    if (p->CamMode != 0) {
      if (g_upload_for_pv) {
        RK_LOGW("The video is uploading!\n");
        return -1;
      }
      if (g_video_hold.held()) {
        RK_LOGW("The interval of key_test_short_press is less than 2S!\n");
        return -1;
      }
      g_video_hold.start(kVideoKeyHoldMs);
      RK_MODLOG(RK_LOG_INFO, RK_LOG_MOD_MQTT, "rk_capture_process_for_pv_monitor_start \n");
      RK_LOGI("rk_capture_process_for_pv_monitor_start \n");
    } else {
      if (media_status() == 2) {
        RK_LOGW("The picture is snapping and uploading!\n");
        return -1;
      }
      if (g_picture_hold.held()) {
        RK_LOGW("The interval of key_test_short_press is less than 1S!\n");
        return -1;
      }
      g_picture_hold.start(kPictureKeyHoldMs);
      RK_MODLOG(RK_LOG_INFO, RK_LOG_MOD_MQTT, "rk_capture_process_monitor_start \n");
      RK_LOGI("rk_capture_process_monitor_start \n");
    }
  }
  const int storage = rk_get_sd_status();
  if (storage == 0 || storage == 2) {
    RK_LOGW("SD Card is Full!\n");
    return -1;
  }
  if (call_hook(hooks().g4_status, "g4_status", 0) == 4) {
    RK_LOGI("Sending pic,not capture!\n");
    return -1;
  }
  if (setup) rk_ipc_sync_camera_param();
  call_hook_void(hooks().set_pir_monitor_flag, "set_pir_monitor_flag", 1);
  rk::platform::clock().sleep_ms(150);
  call_hook_void(hooks().busy_led_off, "busy_led_off");
  rk::platform::clock().sleep_ms(1000);
  return rk_key_sync_short_press();
}

void rk_set_upload_file_for_pv_flag(int v) { g_upload_for_pv = v; }
int rk_get_upload_file_for_pv_flag() { return g_upload_for_pv; }
// Not a pure read: held() also clears an expired hold and logs its end.
int rk_get_key_test_short_press_handle_flag() { return g_picture_hold.held() ? 1 : 0; }
int rk_get_key_test_short_press_for_pv_handle_flag() { return g_video_hold.held() ? 1 : 0; }
