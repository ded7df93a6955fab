#include "rk_startup_http.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "rk_app_http.h"
#include "rk_app_state.h"
#include "rk_com_message.h"
#include "rk_file_list.h"
#include "rk_log.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_mcu_uart.h"
#include "rk_param.h"
#include "rk_platform.h"
#include "rk_rtos_data.h"
#include "rk_sdcard.h"
#include "rk_startup_hooks.h"
#include "rk_thread_name.h"

namespace rk::http {
namespace {

std::atomic<int> gShmId{-1};

constexpr const char* kSdUpgradePackage = "/mnt/mmc/UpgradeSD.bin";
constexpr int kUpgradeMinBattery = 40;
constexpr int kMcuRestartWaitS = 10;

void put(const char* s) {
  size_t n = strlen(s);
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

void stop_handler(int sig) {
  char num[4] = {static_cast<char>('0' + (sig / 10) % 10), static_cast<char>('0' + sig % 10), 0, 0};
  put("\nsignalStop(signal code: ");
  put(sig >= 10 ? num : num + 1);
  put(") !!!\n");
  const int id = gShmId.load();
  if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
  _exit(128 + sig);
}

}  // namespace

uint8_t* file_list_segment_attach() {
  const char* key_file = "/tmp/rk_file";
  // The key file is created when missing (the key is made from it).
  if (!rk::platform::file_exists(key_file)) {
    rk::platform::make_dirs("/tmp", 01777);
    rk::platform::write_text(key_file, "", 0660);
  }
  const key_t key = ::ftok(rk::platform::board_path(key_file).c_str(), 111);
  const int id = key == -1 ? -1 : ::shmget(key, kFileListSize, IPC_CREAT | 0660);
  if (id < 0) {
    RK_FILE_LOGE("creat share mem failed!!!\n");
    return nullptr;
  }
  void* p = ::shmat(id, nullptr, 0);
  if (p == reinterpret_cast<void*>(-1)) {
    RK_FILE_LOGE("creat share mem failed!!!\n");
    return nullptr;
  }
  gShmId = id;
  RK_FILE_LOGI("creat share mem succeed!!!\n");
  return static_cast<uint8_t*>(p);
}

void file_list_segment_remove() {
  const int id = gShmId.exchange(-1);
  if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
}

void install_stop_handler() {
  struct sigaction sa {};
  sa.sa_handler = stop_handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK;
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace rk::http

using namespace rk::http;

void app_preinit() {
  AppState& s = app_state();
  if (s.poweron_type == RK_MCU_STARTUP_NORMAL && !usb_cable_present()) {
    for (int i = 0; i < 10; ++i) rk::platform::clock().sleep_ms(500);
    rk_post_to_app(CMD_POWEROFF, RK_POWEROFF_KEYON);
  }
  // The SIM is always taken as present: the module's USB is switched on.
  rk::platform::gpio_export(16);
  rk::platform::gpio_set_direction(16, true);
  rk::platform::gpio_write_value(16, 1);
  RK_FILE_LOGI("sim card insert\n");
  if (s.poweron_type == RK_MCU_STARTUP_ONKEY) startup_hooks().onkey_monitors();
}

void app_load_driver() {
  std::thread loader([] {
    name_this_thread("app_load_driver");
    static const char* const kModules[] = {
        "/config/modules/4.9.84/usb-storage.ko", "/config/modules/4.9.84/usbnet.ko",
        "/config/modules/4.9.84/cdc_ether.ko",   "/config/modules/4.9.84/rndis_host.ko",
        "/config/modules/4.9.84/usbserial.ko",   "/config/modules/4.9.84/usb_wwan.ko",
        "/config/modules/4.9.84/option.ko",      "/customer/GobiNet.ko"};
    for (const char* m : kModules) rk::platform::run_program({"insmod", m}, rk::platform::RunOptions::within(std::chrono::milliseconds(10000)));
  });
  loader.join();
}

void app_system_time_update() {
  RkTime t{};
  if (rk_mcu_rtc_get(&t) != 0) return;
  rk::platform::CivilTime c;
  c.year = t.year;
  c.month = t.month;
  c.day = t.day;
  c.hour = t.hour;
  c.minute = t.minute;
  c.second = t.second;
  rk::platform::clock().set_wall_time({rk::platform::from_civil_utc(c), 0});
  rk_sys_rtoscmd_clock(c.year, c.month, c.day, c.hour, c.minute, c.second);
}

namespace {

void sleep_ms(int ms) { rk::platform::clock().sleep_ms(ms); }

// The card's package is prepared for the boot loader, which installs it at the next start.
int sd_upgrade() {
  const int bat = app_state().battery_percent;
  if (!rk::platform::file_exists(kSdUpgradePackage)) {
    RK_FILE_LOGE("[%s] not existed in store!!!\n", kSdUpgradePackage);
    return -1;
  }
  if (bat < kUpgradeMinBattery) {
    RK_FILE_LOGE("BatRemainCap [%d] is less than 40%%\n", bat);
    return -1;
  }
  if (startup_hooks().sd_upgrade_env() != 0) return -1;
  sleep_ms(2000);
  rk_mcu_wdg_off();  // the boot loader's installation must not be cut by it
  sleep_ms(2000);
  rk_post_to_app(CMD_POWEROFF, RK_POWEROFF_SYNC_PARAM);
  return 0;
}

bool card_usable() {
  const int sd = rk_sd_status_get();
  return sd == SD_MOUNTED || sd == SD_FULL;
}

}  // namespace

int app_upgrade_sd_execute() {
  const int type = app_state().poweron_type;
  const bool released = !app_handlers().sync_key_released || app_handlers().sync_key_released();
  if (released || type != RK_MCU_STARTUP_ONKEY) {
    RK_FILE_LOGI("normal deal with it!\n");
    if (type == RK_MCU_STARTUP_ONKEY && app_handlers().led) app_handlers().led(1, 4, 1);
    return 0;
  }
  app_state().upgrade_status = 2;
  if (sd_upgrade() == 0) return 0;
  app_state().upgrade_status = 3;
  if (app_handlers().led) app_handlers().led(1, 4, 1);
  startup_hooks().upgrade_restore();
  return -1;
}

void app_upgrade_MCU_execute() {
  if (app_state().poweron_type != RK_MCU_STARTUP_UPGRADE) return;
  // The image lies on the card: give the recorder its usual time to report it mounted.
  for (int i = 0; i < 10 && !card_usable(); ++i) sleep_ms(1000);
  StartupHooks& h = startup_hooks();
  if (h.mcu_transfer_start() == 0) h.mcu_transfer_wait();
  // The MCU restarts the camera once it has taken the image. After a failed transfer it
  // stays in its boot loader's hands with the camera powered: end the wake-up ourselves
  // rather than idle on the battery. A success gets the MCU's restart a moment first.
  if (h.mcu_transfer_result() == 0) {
    for (int i = 0; i < kMcuRestartWaitS; ++i) sleep_ms(1000);
    RK_FILE_LOGW("no restart by the MCU after its upgrade; power off\n");
  } else {
    RK_FILE_LOGE("MCU upgrade failed; power off\n");
  }
  rk_post_to_app(CMD_POWEROFF, RK_POWEROFF_NOT);
  for (;;) sleep_ms(1000);
}

int rk_http_program_entry() {
  rk::platform::sync_all();
  std::printf("*****************************************\n*\n*          trailcam-http\n*  VER:%s\n*****************************************\n",
              startup_hooks().version().c_str());
  std::fflush(stdout);
  rk_log_init();
  rk_log_level_set(2);
  rk_debug_mode_set(0);
  for (int i = 0; i < 9; ++i) rk_log_mod_switch_set(i, i == 4 ? 1 : 0);
  RK_FILE_LOGI("compile time:%s %s\n", __DATE__, __TIME__);

  rk_file_thumb_cfg_set(file_list_segment_attach());
  open_message_queues();
  set_storage_retry_request([] { rk_post_to_cardv(CARDV_CMD_STORAGE_RETRY); });
  rk::param::set_storage_retry_request([] { rk_post_to_cardv(CARDV_CMD_STORAGE_RETRY); });

  RkHttpCustomerParam* p = rk_get_http_param();
  rk_customer_param_load(p);

  RtosData d;
  rk_sys_rtosdata_get(&d);
  app_state().poweron_type = static_cast<int>(d.poweron_type);
  app_state().battery_percent = d.battery_percent;

  startup_hooks().led_register();
  install_stop_handler();
  rk_debug_mode_set(p->DebugMode);

  rk_mcu_init();
  startup_hooks().led_pins();
  app_message_recv_start();

  app_upgrade_sd_execute();
  app_upgrade_MCU_execute();  // returns only when this is not the MCU's upgrade wake-up
  startup_hooks().key_scanner();
  app_preinit();
  startup_hooks().usb_mode();
  app_load_driver();
  startup_hooks().console();

  const int type = app_state().poweron_type;
  const char* name = rk_poweron_type_name(static_cast<unsigned>(type));
  RK_FILE_LOGI("poweron type beginning :[%d,%s]\n", type, name ? name : "");
  app_system_time_update();

  // The console runs on the main thread until it is stopped; without a console (its FIFO
  // could not be made) the main thread just waits for the power to go.
  if (startup_hooks().console_run()) {
    file_list_segment_remove();
    return 0;
  }
  for (;;) rk::platform::clock().sleep_ms(1000);
}
