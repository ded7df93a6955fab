/*
 * Keeps four process-wide values in separate atomics: the wake reason, the shut-down reason, the
 * upgrade flag and the last MCU mode. They can be read and set from different threads without a
 * lock, but a reader that needs two of them gets no joint snapshot. The two type setters check a
 * value before storing it, so a refused one leaves the old value in place. The edition decides how
 * a shut-down reason is kept: either the latest accepted one or the first.
 */
#include "rk_mcu_types.h"

#include <array>
#include <atomic>

#include "rk_edition.h"
#include "rk_log.h"

namespace {

// Indexed by the type number, so the order must follow RkMcuStartupType. The nullptr entries hold
// places 13 and 14, which puts the upgrade name at 15.
constexpr std::array<const char*, 16> kPowerOnNames = {
    "RK_MCU_STARTUP_OFF",      "RK_MCU_STARTUP_ONKEY", "RK_MCU_STARTUP_TIMELAPSE", "RK_MCU_STARTUP_NORMAL",
    "RK_MCU_STARTUP_RING",     "RK_MCU_STARTUP_PIR",   "RK_MCU_STARTUP_WARNING",   "RK_MCU_STARTUP_SERVER",
    "RK_MCU_STARTUP_DP",       "RK_MCU_STARTUP_USB",   "RK_MCU_STARTUP_RESET",     "RK_MCU_STARTUP_SYN_PARAM",
    "RK_MCU_STARTUP_BATCH_SEND", nullptr,              nullptr,                    "RK_MCU_STARTUP_UPGRADE",
};

constexpr std::array<const char*, 10> kPowerOffNames = {
    "RK_POWEROFF_NOT",       "RK_POWEROFF_AUTO",   "RK_POWEROFF_REBOOT",  "RK_POWEROFF_KEYON",
    "RK_POWEROFF_KEYOFF",    "RK_POWEROFF_SYNC_PARAM", "RK_POWEROFF_GPS_DP", "RK_POWEROFF_SD_FULL",
    "RK_POWEROFF_LOW_BAT",   "RK_POWEROFF_NO_SD",
};

std::atomic<unsigned> g_poweron_type{0};
std::atomic<unsigned> g_poweroff_type{0};
std::atomic<int> g_soft_upgrade{0};
// -1 lies outside the 0..15 mode range, so "not read yet" stays distinct from mode 0.
std::atomic<int> g_last_mode{-1};

}  // namespace

const char* rk_poweron_type_name(unsigned type) { return type < kPowerOnNames.size() ? kPowerOnNames[type] : nullptr; }
const char* rk_poweroff_type_name(unsigned type) { return type < kPowerOffNames.size() ? kPowerOffNames[type] : nullptr; }

int rk_set_poweron_type(unsigned type) {
  if (type > RK_MCU_STARTUP_UPGRADE) {
    RK_LOGE("Type format error\n");
    return -1;
  }
  g_poweron_type.store(type);
  if (rk::is_http_edition()) {
    const char* name = rk_poweron_type_name(type);
    // Types 13 and 14 pass the range check but have no name, so an accepted type can still arrive
    // here with nullptr.
    if (name == nullptr) {
      RK_LOGW("unknown poweron type!!!");
    } else {
      RK_LOGI("poweron type :[%u,%s]\n", type, name);
    }
  } else {
    RK_LOGD("StartMode:%u\n", type);
  }
  return 0;
}

unsigned rk_get_poweron_type() { return g_poweron_type.load(); }

int rk_set_poweroff_type(unsigned type) {
  if (!rk::is_http_edition()) {
    if (type > RK_POWEROFF_LOW_BAT) {
      RK_LOGE("Type format error\n");
      return -1;
    }
    g_poweroff_type.store(type);
    RK_LOGI("PowerOffType:%u\n", type);
    return 0;
  }
  if (type > 10) {
    RK_LOGE("Parameter[%u] out of normal range [%d,%d)!!!\n", type, 0, 10);
    return -1;
  }
  if (type == 10) {
    RK_LOGE("Type format error\n");
    return -1;
  }
  // The first reason to shut down wins; later ones keep it.
  unsigned none = RK_POWEROFF_NOT;
  // Compare and store are one atomic step, so of two threads reporting at once only one wins. With
  // 1 stored, a later call with 8 returns -1 and the getter still gives 1. Type 0 on an empty slot
  // is accepted and leaves it open.
  if (!g_poweroff_type.compare_exchange_strong(none, type)) return -1;
  return 0;
}

unsigned rk_get_poweroff_type() { return g_poweroff_type.load(); }

void rk_set_soft_upgrade_flag(int on) { g_soft_upgrade.store(on != 0 ? 1 : 0); }
int rk_get_soft_upgrade_flag() { return g_soft_upgrade.load(); }

int rk_mcu_last_mode() { return g_last_mode.load(); }

namespace rk::mcu {

void reset_state_for_tests() {
  g_poweron_type.store(0);
  g_poweroff_type.store(0);
  g_soft_upgrade.store(0);
  g_last_mode.store(-1);
}

void remember_mcu_mode(int mode) { g_last_mode.store(mode); }

}  // namespace rk::mcu
