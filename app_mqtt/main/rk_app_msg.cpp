// The app message loop: events of the MCU link, the recorder and the other threads arrive
// on the app queue (ftok("/usr/local", 6789)) and are handled one at a time.
#include <cstring>
#include <string>

#include "rk_app_init.h"
#include "rk_app_status.h"
#include "rk_board.h"
#include "rk_capture.h"
#include "rk_files.h"
#include "rk_clock.h"
#include "rk_ipc.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_modem.h"
#include "rk_param.h"
#include "rk_power_timers.h"
#include "rk_recorder_fifo.h"
#include "rk_recorder_link.h"
#include "rk_runner.h"
#include "rk_send_list.h"
#include "rk_send_loop.h"
#include "rk_startup.h"
#include "rk_status_registry.h"
#include "rk_sysfs_gpio.h"
#include "rk_thumb_table.h"

namespace {

std::atomic<int> g_format_flag{0};

void request_poweroff() {
  RK_LOGI("send power off\n");
  rk_send_poweroff_msg();
}

void send_or_poweroff() {
  if (simInsert != 0) {
    rk_file_send_thread();
  } else {
    request_poweroff();
  }
}

// Set-up mode after a capture: the camera shows it is busy and the PIR indicator resumes.
void setup_capture_done() {
  rk_gpio_set(RK_GPIO_LED_BUSY, 1);
  rk_set_pir_monitor_flag(0);
  rk::recorder::write_fifo_line(rk::recorder::kAppPipe, "daynight 0");
}

constexpr int kRegistered = 3;

// Data of a message: a NUL-terminated text within its 63 bytes.
std::string message_text(const RkMsgBuf& m) {
  const auto* d = reinterpret_cast<const char*>(&m.body[1]);
  return std::string(d, strnlen(d, kRkMsgData));
}

void on_media_done() {
  const int mode = gCameraStatupMode.load();
  const RkCustomerParam* p = rk_get_rokan_param();
  if (mode == 1 || mode == 4 || mode == 8 || mode == 11) {
    rk_daily_file_add(1);
    rk_bpi_msg_data_snd(14, nullptr);
    if (p->CamMode > 2) return;
    const bool registered = rk_get_4g_status() == kRegistered;
    if (mode == 1) {
      if (registered) rk_file_send_thread();
      RK_LOGI("Sim Status:%d\n", rk_get_sim_card_status_by_gpio());
      if (rk_get_sim_card_status_by_gpio() != 1 || !registered) {
        rk_set_media_status(0);
        if (p->CamMode != 0) rk_set_upload_file_for_pv_flag(0);
      }
      setup_capture_done();
      rk_close_pwm();
      rk_ipc_isend_cardv(RK_IPC_MSG_SETUP_MEDIA_DONE, nullptr, 0);
    } else if (registered) {
      send_or_poweroff();
    }
    return;
  }
  rk_media_setting_sensor(1);
  rk_daily_file_add(p->Multishot);
  if (p->CamMode <= 2) send_or_poweroff();
}

// The thumbnail of a DCF file: the small-thumbnail folder under the record name the send
// list uses ("E1000001.JPG" for 100QPCAM/RXRE0001.JPG).
std::string thumb_path_for(const std::string& input) {
  const size_t slash = input.rfind('/');
  const std::string name = input.substr(slash + 1);
  const auto loc = rk::transfer::video_location(input, name);
  if (!loc) return {};
  char thumb[32];
  std::snprintf(thumb, sizeof thumb, "%c%03d%04d.JPG", loc->prefix, loc->folder, loc->file);
  return std::string(rk::transfer::kSmallDir) + thumb;
}

// Capture wake-ups: the recorder may still be taking the burst; a bounded wait.
void wait_recorder_idle() {
  for (int i = 0; i < 100; ++i) {
    int32_t status = 0;
    if (rk_ipc_get_globalvariables(SID_RECORD_STATUS, &status, sizeof status) != 0 || status != 1) return;
    rk::platform::clock().sleep_ms(100);
  }
}

// A thumbnail of the recorder's file. The path comes from another process: only an
// absolute path without parent steps, and ffmpeg gets it as one argument.
void on_record_complete(const std::string& input) {
  if (input.empty() || input[0] != '/' || input.find("/../") != std::string::npos) {
    RK_LOGE("[QP_MSG_RECORD_COMPLETE] refused path\n");
    return;
  }
  const std::string thumb = thumb_path_for(input);
  if (thumb.empty()) {
    RK_LOGE("[QP_MSG_RECORD_COMPLETE] not a camera file: %s\n", input.c_str());
    return;
  }
  rk::platform::make_dirs(rk::transfer::kSmallDir);
  const char* size = rk_is_night_mode() ? "640x480" : "880x660";
  const std::vector<std::string> argv = {"/appfs/bin/ffmpeg", "-i", input, "-v", "quiet", "-y", "-s", size, thumb};
  RK_LOGI("[QP_MSG_RECORD_COMPLETE],cmd:%s \n", rk::platform::command_line_for_log(argv).c_str());
  rk::platform::RunOptions opts;
  opts.log_command = false;
  const bool converted = rk::platform::run_conversion(argv, thumb, opts).ok();
  const int type = static_cast<int>(rk_get_poweron_type());
  if (type == 5 || type == 2) wait_recorder_idle();
  rk::platform::clock().sleep_ms(100);
  rk_daily_file_add(1);
  const int mode = gCameraStatupMode.load();
  const bool registered = rk_get_4g_status() == kRegistered;
  // A thumbnail the conversion did not make is not registered: nothing partial is sent.
  if (converted && rk_get_rokan_param()->CamMode == 1 && (mode == 1 || registered)) {
    rk_set_thumb_file_cfg(thumb.c_str(), input.c_str());
  }
  if (mode == 1) {
    if (registered) rk_file_send_thread();
    setup_capture_done();
    rk_set_media_status(0);
    return;
  }
  rk_set_media_status(0);
  send_or_poweroff();
}

void on_get_dcf() {
  int status = 5;
  for (int i = 0; i < 50; ++i) {
    status = rk_get_sd_status();
    if (status == 1 || status == 2) break;
    rk::platform::clock().sleep_ms(200);
  }
  const int mode = gCameraStatupMode.load();
  if (status == 1 || status == 2) {
    if (mode == 1 || mode == 4 || mode == 11) rk_set_day_night_mode(rk_get_night_mode() ? 2 : 1);
    rk_bpi_msg_data_snd(11, nullptr);
    return;
  }
  RK_ERROR("[QP_MSG_GET_DCF],SD No Mount! \n");
  if (mode != 1) request_poweroff();
}

}  // namespace

int rk_get_format_flag() { return g_format_flag.load(); }

namespace {

// Clears the position in the live block (the modem's copy is not written back from this
// thread, which is not the one driving the modem).
void clear_gps_fix() { rk_clear_gps_info(); }

void switched_to_pir(int type) {
  if (type == 3) clear_gps_fix();
  rk_go_to_pir();
}

}  // namespace

void rk_mcu_event_process() {
  char mode = 0, key = 0;
  rk_mcu_mode_get(&mode, &key);
  RK_LOGI("MCU Data Ready! mode:%d\n", mode);
  const auto type = static_cast<int>(rk_get_poweron_type());
  if (mode == type) {
    if (type == 1) {
      if (rk_flash_poweroff_running() == 1) rk_restore_awake_state();
      return;
    }
    if (mode == 3) {
      switched_to_pir(type);
      return;
    }
    RK_ERROR("Watchdog time out.\n");
    rk_mcu_watchdog_set(101);
    return;
  }
  rk_check_stop_video();
  rk_set_poweroff_flag(1);
  switch (mode) {
    case 3:
      switched_to_pir(type);
      break;
    case 1:
      if (rk_flash_poweroff_running() == 1) {
        rk_restore_awake_state();
      } else if (type != 1) {
        request_poweroff();
      }
      break;
    case 0:
      RK_LOGI("RK_MCU_STARTUP_OFF.\n");
      clear_gps_fix();
      rk_send_poweroff_now();
      break;
    default:
      break;
  }
}

void rk_app_msg_proc() {
  const int q = rk_msg_init("/usr/local", kRkAppQueueId);
  for (;;) {
    RkMsgBuf buf{};
    if (q < 0 || rk_msg_rcv(q, &buf) < 0) {
      RK_ERROR("msgrcv failed with errno: %d\n", errno);
      grk_main_running = 0;
      rk::platform::clock().sleep_ms(1000);
      continue;
    }
    const int cmd = buf.body[0];
    RK_LOGI("Type:%ld, Cmd: %d\n", buf.type, cmd);
    const int mode = gCameraStatupMode.load();
    switch (cmd) {
      case 3:
        rk_mcu_event_process();
        break;
      case 5:
      case 6:
        on_media_done();
        break;
      case 7:
        on_record_complete(message_text(buf));
        break;
      case 8:
        rk_file_send_thread();
        break;
      case 10:
        RK_LOGI("[QP_MSG_GET_DCF]\n");
        on_get_dcf();
        break;
      case 14:
        RK_LOGI("QP_MSG_RK_TAKE_PHOTO_COMPLETE\n");
        break;
      case 15:
        rk_reload_param();
        break;
      case 16:
        grk_main_running = 0;
        break;
      case 22:
        if (mode == 1) {
          rk_gpio_set(16, 1);
          rk::platform::gpio_write_value(255, 0);
          rk_set_usb_status(1);
        }
        break;
      case 25:
        if (mode == 1) g_format_flag = 1;
        break;
      case 26:
        if (mode == 1) g_format_flag = 0;
        break;
      case 27:
        RK_LOGI("set mcu time.\n");
        rk_set_sync_mcu_time_flag(1);
        break;
      default:
        break;
    }
    rk::platform::clock().sleep_ms(1000);
  }
}
