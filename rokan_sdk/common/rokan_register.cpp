/*
 * Keeps the one table of operating-system hooks and answers the SDK's tick, seconds and sleep
 * calls from it, or from the platform clock when a slot is empty. Registration fills the table
 * before setting a flag with release order; the time calls read that flag with acquire order
 * before they look at a slot, so a caller that sees it set also sees the copied table.
 */
#include "rokan_register.h"

#include <atomic>
#include <mutex>

#include "rk_clock.h"

namespace {
// Registration happens once before the SDK threads start; the mutex only keeps a late
// re-registration from tearing a reader's view.
std::mutex g_sys_lock;
RokanRegisterSysInfo g_rokanRegisterSysInfo{};
std::atomic<bool> g_registered{false};
}  // namespace

int rokan_register_sys_init(const RokanRegisterSysInfo* info) {
  if (info == nullptr) return -2;
  std::lock_guard<std::mutex> lock(g_sys_lock);
  g_rokanRegisterSysInfo = *info;
  g_registered.store(true, std::memory_order_release);
  return 0;
}

const RokanRegisterSysInfo& rokan_sys_info() { return g_rokanRegisterSysInfo; }

uint64_t rokan_sdk_gettick() {
  if (g_registered.load(std::memory_order_acquire) && g_rokanRegisterSysInfo.rokan_gettick != nullptr) {
    return g_rokanRegisterSysInfo.rokan_gettick();
  }
  return static_cast<uint64_t>(rk::platform::clock().monotonic_ms());
}

uint32_t rokan_sdk_getsec() {
  if (g_registered.load(std::memory_order_acquire) && g_rokanRegisterSysInfo.rokan_getsec != nullptr) {
    return g_rokanRegisterSysInfo.rokan_getsec();
  }
  // Whole seconds, rounded down: a tick of 61999 gives 61.
  return static_cast<uint32_t>(rokan_sdk_gettick() / 1000);
}

void rokan_sdk_msleep(uint32_t ms) {
  if (g_registered.load(std::memory_order_acquire) && g_rokanRegisterSysInfo.rokan_msleep != nullptr) {
    g_rokanRegisterSysInfo.rokan_msleep(ms);
    return;
  }
  rk::platform::clock().sleep_ms(ms);
}
