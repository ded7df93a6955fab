/*
 * Brings the cloud session up and guards that start against hanging. app_aws_rokan_source_init
 * registers the actions and attributes, then calls app_aws_rokan_source_start, which fills the SDK
 * record, starts the page-cache thread and, in some power-on modes, the watchdog, and then enters
 * rokan_sdk_init. The SDK record carries load_device_auth as a callback, which builds the identity
 * record from the parameter block, the hooks and the provisioning file. The threads and the start
 * share one StartState, whose flags are atomics and whose hooks sit behind a mutex.
 */
#include "rk_cloud_start.h"

#include <pthread.h>
#include <sys/sysinfo.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "pelto_attr_action.h"
#include "pelto_mqtt.h"
#include "rk_clock.h"
#include "rk_cloud_attrs.h"
#include "rk_files.h"
#include "rk_log.h"
#include "rk_param.h"
#include "rk_request_flags.h"
#include "rk_settings.h"
#include "rokan_certificate.h"
#include "rokan_sdk_mgr.h"

namespace rk::cloud {
namespace {

constexpr int kPageCachePeriodMs = 5000;
constexpr const char* kDropCaches = "/proc/sys/vm/drop_caches";
constexpr const char* kFwVersion = "RXP4KBsW6T3";
constexpr const char* kHwVersion = "V1.00.01";

struct StartState {
  std::mutex hooks_lock;
  CloudStartHooks hooks;
  std::atomic<int> source_inited{0};
  std::atomic<int> sdk_ready{0};
  // Counts the watchdog's finished one-second waits; a pass under the hold file does not add to
  // it.
  std::atomic<int> watchdog_count{0};
  // Claimed with exchange before the thread is created, so two callers cannot both start one; the
  // thread clears it as it ends.
  std::atomic<bool> watchdog_running{false};
  std::atomic<bool> page_cache_running{false};
  // 1 means the drop loop may be started, 0 keeps a running loop going; storing 1 again ends the
  // loop after its current sleep.
  std::atomic<int> page_cache_enable{1};
};

StartState& state() {
  static StartState s;
  return s;
}

// Returns a copy, so a hook runs with the lock released and may itself call set_cloud_start_hooks
// without a deadlock.
CloudStartHooks hooks() {
  std::lock_guard<std::mutex> l(state().hooks_lock);
  return state().hooks;
}

int poweron_type() {
  const auto fn = rokan_camera_info().rokan_camera_get_poweron_type;
  // -1 stands for a missing provider; it matches none of the modes tested below, so neither the
  // watchdog nor the set-up branch is taken.
  return fn != nullptr ? fn() : -1;
}

// The parameter block's fields are fixed arrays; strnlen stops at the array's end when a full
// field has no terminator.
std::string field_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Linux accepts at most 15 characters plus the terminator and leaves the name unchanged beyond
// that; "rokan_check_sdk" is exactly 15.
void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// The kernel's page cache is dropped: the board has little RAM and the recorder needs it.
void drop_page_cache() {
  // Writing 3 frees the page cache and also the dentries and inodes; dirty pages stay until they
  // are written back.
  if (rk::platform::file_exists(kDropCaches)) rk::platform::write_text(kDropCaches, "3");
}

void rokan_free_system_memeorythread() {
  name_thread("rokan_free_mem");
  RK_LOGI("rokan_free_system_memeorythread start successful\n");
  state().page_cache_enable.store(0);
  while (state().page_cache_enable.load() == 0) {
    rk::platform::clock().sleep_ms(kPageCachePeriodMs);
    drop_page_cache();
  }
  state().page_cache_running.store(false);
}

void start_page_cache_thread() {
  if (state().page_cache_enable.load() != 1 || state().page_cache_running.exchange(true)) return;
  try {
    std::thread t(rokan_free_system_memeorythread);
    // The handle is logged before detach, because a detached std::thread object no longer refers
    // to the thread.
    RK_LOGI("%s Create rokan_free_system_memeorythread thrd=%lu Success!\n", __func__,
            static_cast<unsigned long>(t.native_handle()));
    t.detach();
  } catch (const std::system_error&) {
    // The claim is given back when the thread cannot be created, so a later call can try again.
    state().page_cache_running.store(false);
    RK_LOGE(" Create rokan_free_system_memeorythread thrd=%lu Failed!\n", 0UL);
  }
}

void free_memory_report() {
  struct sysinfo si {};
  if (::sysinfo(&si) == 0) {
    const unsigned long long unit = si.mem_unit != 0 ? si.mem_unit : 1;
    RK_LOGI("memory: total %llu KiB, free %llu KiB, buffers %llu KiB\n", si.totalram * unit / 1024,
            si.freeram * unit / 1024, si.bufferram * unit / 1024);
  }
}

void start_watchdog_thread() {
  if (state().watchdog_running.exchange(true)) return;
  try {
    std::thread t([] {
      name_thread("rokan_check_sdk");
      run_start_watchdog();
    });
    RK_LOGI("%s Create rokan_check_sdk_init_thread thrd=%lu Success!\n", __func__,
            static_cast<unsigned long>(t.native_handle()));
    t.detach();
  } catch (const std::system_error&) {
    state().watchdog_running.store(false);
    RK_LOGE(" Create rokan_check_sdk_init_thread thrd=%lu Failed!\n", 0UL);
  }
}

// Bench and test settings of the cloud from the provisioning file.
void apply_provisioned_options(const rk::settings::Settings& s) {
  if (auto name = s.get(kVerifyNameKey)) pelto_mqtt_set_verify_name(name->c_str());
  if (auto ka = s.get(kKeepAliveKey)) {
    char* end = nullptr;
    const long seconds = std::strtol(ka->c_str(), &end, 10);
    // The whole text must be a number from 1 to 3600: "40" sets 40000 ms, while "40s", "0" and
    // "3601" only log the warning. The upper bound also keeps the product within an int.
    if (end != ka->c_str() && *end == '\0' && seconds > 0 && seconds <= 3600) {
      pelto_mqtt_set_keep_alive_period_ms(static_cast<int>(seconds * 1000));
    } else {
      RK_LOGW("provisioning key %s out of range, keep-alive stays at %d ms\n", kKeepAliveKey,
              pelto_mqtt_keep_alive_period_ms());
    }
  }
}

int provisioned_port(const rk::settings::Settings& s) {
  const auto text = s.get(kPortKey);
  if (!text) return ROKAN_DEFAULT_PORT;
  char* end = nullptr;
  const long port = std::strtol(text->c_str(), &end, 10);
  // "8883" is taken as it is; "8883x" stops at the x and "70000" exceeds 65535, so both fall back
  // to the default port. A number too large for long is clamped by strtol and refused here too.
  if (end == text->c_str() || *end != '\0' || port <= 0 || port > 65535) {
    RK_LOGW("provisioning key %s out of range, port %d\n", kPortKey, ROKAN_DEFAULT_PORT);
    return ROKAN_DEFAULT_PORT;
  }
  return static_cast<int>(port);
}

}  // namespace

void set_cloud_start_hooks(CloudStartHooks h) {
  std::lock_guard<std::mutex> l(state().hooks_lock);
  state().hooks = std::move(h);
}

int sdk_ready() { return state().sdk_ready.load(); }

void run_start_watchdog() {
  StartState& s = state();
  RK_LOGI("rokan_check_sdk_init_thread start successful\n");
  // Each counted pass sleeps 1000 ms, so 90 passes give the start about 90 seconds.
  while (s.watchdog_count.load() < kStartWatchdogSeconds) {
    if (s.sdk_ready.load() == 1) {
      RK_LOGI("sdk_init_success!\n");
      s.watchdog_running.store(false);
      return;
    }
    // The hold is tested before the fail file, so it wins when both exist; the ready test above
    // still ends a held watchdog.
    if (rk::platform::file_exists(kDebugHoldFile)) {
      // A bench hold on the watchdog: one pass a second, not a busy loop.
      RK_LOGI("check_time_cnt %ds!\n", s.watchdog_count.load());
      rk::platform::clock().sleep_ms(1000);
      continue;
    }
    if (rk::platform::file_exists(kDebugFailFile)) {
      // Filling the counter makes the time-out log below show 90, as after a real wait.
      s.watchdog_count.store(kStartWatchdogSeconds);
      break;
    }
    rk::platform::clock().sleep_ms(1000);
    s.watchdog_count.fetch_add(1);
  }
  if (poweron_type() == 11) {
    RK_LOGE("B Startup Mode MQTT SDK Init Timeout:%d\n", s.watchdog_count.load());
    rokan_general_mqtt_keep_alive_error_add();
  } else {
    RK_LOGE("2/5/4 Startup Mode MQTT SDK Init Timeout:%d\n", s.watchdog_count.load());
    rk_set_net_4g_connect_timeout_flag(1);
  }
  RK_LOGI("send power off\n");
  // The hooks are fetched only now, so one installed while the watchdog was waiting is still used.
  if (const auto h = hooks(); h.request_poweroff) h.request_poweroff();
  s.watchdog_running.store(false);
  RK_LOGI("rokan_check_sdk_init_thread end\n");
}

void reset_cloud_start_for_tests() {
  // Installed hooks and the two running flags are left alone; a live thread clears its own flag
  // when it ends.
  StartState& s = state();
  s.source_inited.store(0);
  s.sdk_ready.store(0);
  s.watchdog_count.store(0);
  s.page_cache_enable.store(1);
}

}  // namespace rk::cloud

using namespace rk::cloud;

int rokan_mqtt_through_4g_init() {
  RK_LOGW("the LTE module's own MQTT path is not part of this build\n");
  return ROKAN_MODULE_PATH_ABSENT;
}

int load_device_auth(int /*unused*/) {
  RokanCertificateInfo info{};
  RkCustomerParam* p = rk_get_rokan_param();
  const CloudStartHooks h = hooks();
  std::string imei = field_text(p->IMEI, sizeof p->IMEI);
  // The stored IMEI wins and the module is asked only when it is empty; the answer then goes into
  // the parameter block and is flagged for saving. The ICCID below goes the other way round:
  // module first, stored value as the fallback.
  if (imei.empty() && h.module_imei) {
    imei = h.module_imei();
    rokan_copy_field(p->IMEI, sizeof p->IMEI, imei.c_str());
    rk_set_param_save_flag();
  }
  RK_LOGI("IMEI:%s\n", imei.c_str());

  const rk::settings::Settings settings = rk::settings::Settings::load_board();
  const std::string endpoint = settings.get_or(kEndpointKey, "");
  if (endpoint.empty()) RK_LOGE("no cloud endpoint provisioned (%s)\n", kEndpointKey);
  rokan_copy_field(info.endpoint, sizeof info.endpoint, endpoint.c_str());
  // Measured on the copied field, so the length describes what the record holds and not the
  // provisioned text.
  info.endpoint_len = static_cast<int>(strnlen(info.endpoint, sizeof info.endpoint));
  info.port = provisioned_port(settings);
  apply_provisioned_options(settings);
  rokan_copy_field(info.thing_prefix, sizeof info.thing_prefix, ROKAN_THING_PREFIX);
  rokan_copy_field(info.root_ca_path, sizeof info.root_ca_path, ROKAN_ROOT_CA_PATH);
  rokan_copy_field(info.device_cert_path, sizeof info.device_cert_path, ROKAN_DEVICE_CERT_PATH);
  rokan_copy_field(info.device_key_path, sizeof info.device_key_path, ROKAN_DEVICE_KEY_PATH);
  rokan_copy_field(info.claim_cert_path, sizeof info.claim_cert_path, ROKAN_CLAIM_CERT_PATH);
  rokan_copy_field(info.claim_key_path, sizeof info.claim_key_path, ROKAN_CLAIM_KEY_PATH);
  rokan_copy_field(info.imei, sizeof info.imei, imei.c_str());

  char iccid[50] = {};
  std::string module_iccid = h.module_iccid ? h.module_iccid() : std::string();
  if (module_iccid.empty()) module_iccid = field_text(p->ICCID, sizeof p->ICCID);
  rokan_copy_field(iccid, sizeof iccid, module_iccid.c_str());
  RK_LOGI("rokan ver:%s\n", iccid);
  rokan_copy_field(info.iccid, sizeof info.iccid, iccid);
  rokan_copy_field(info.device_id, sizeof info.device_id, imei.c_str());
  return rokan_certificate_init(&info);
}

int app_aws_rokan_source_start() {
  RK_LOGI("app_aws_rokan_source_start begin\r\n");
  const int t = poweron_type();
  rokan_sdk_info_t info{};
  RK_LOGI("%s  sizeof(rokan_sdk_info_t): %d\r\n", "agent_config_parse", static_cast<int>(sizeof info));
  const RkCustomerParam* p = rk_get_rokan_param();
  info.afs = nullptr;
  // The SDK's level is one above the stored one: a LogLevel of 3 becomes 4.
  info.log_level = p->LogLevel + 1;
  RK_LOGI("agent_config_parse log_level:%d\r\n", info.log_level);
  info.load_device_auth = load_device_auth;
  rokan_copy_field(info.fw_version, sizeof info.fw_version, kFwVersion);
  rokan_copy_field(info.hw_version, sizeof info.hw_version, kHwVersion);
  info.device_type = 0;

  drop_page_cache();
  rk::platform::sync_all();
  free_memory_report();
  start_page_cache_thread();

  if (state().sdk_ready.load() == 0 && p->RemoteControl == 1) {
    RK_LOGI("rokan_check_sdk_init_start enter\n");
    RK_LOGI("startup mode:%d\n", t);
    // Mode 11 is the "b" of the log text, 11 in hexadecimal.
    if (t == 2 || t == 4 || t == 5 || t == 11) {
      start_watchdog_thread();
    } else {
      RK_LOGI("startup mode:%d Not 2/4/5/b startup mode ,no need check!\n", t);
    }
  }

  // The watchdog has to be running before this call, since a start that hangs here would leave
  // nothing behind it to request power-off.
  rokan_sdk_init(&info);
  state().sdk_ready.store(1);
  RK_LOGI("app_aws_rokan_source_start end\r\n");

  if (t == 1) {
    RK_LOGI("startup mode %d: set-up mode, the module's MQTT path stays as it is\n", t);
    return 0;
  }
  RK_LOGI("startup mode %d\n", t);
  if (p->RemoteControl == 1) {
    const int rc = rokan_mqtt_through_4g_init();
    // This has to precede the test for non-zero: ROKAN_MODULE_PATH_ABSENT is -8 and would
    // otherwise be counted as a keep-alive error and raise the connect time-out flag.
    if (rc == ROKAN_MODULE_PATH_ABSENT) return 0;  // nothing configured, nothing failed
    if (rc != 0) {
      rokan_general_mqtt_keep_alive_error_add();
      rk_set_net_4g_connect_timeout_flag(1);
    } else {
      rokan_general_mqtt_keep_alive_error_clear();
    }
  }
  return 0;
}

int app_aws_rokan_source_init() {
  // The exchange lets one caller through even when two arrive together; the others return 0 at
  // once, perhaps before the first has finished.
  if (state().source_inited.exchange(1) != 0) {
    RK_LOGI("app_aws_rokan_source_init is already init\r\n");
    return 0;
  }
  rokan_general_mqtt_notify_state_to_app(2);
  RK_LOGI("app_aws_rokan_source_init begin\r\n");
  rokan_register_all_actionandattribute();
  app_aws_rokan_source_start();
  RK_LOGI("app_aws_rokan_source_init end\r\n");
  return 0;
}

int rokan_daily_report_mqtt_sync() { return pelto_mqtt_daily_report(); }
int app_aws_rokan_daily_report() { return rokan_daily_report_mqtt_sync(); }
