/*
 * Keeps the run's status words in one process-wide record of atomics and generates their accessor
 * functions from a single macro. A thread that learns something calls a setter and other threads
 * read the matching getter; no lock or notification is involved. Each word is consistent by
 * itself, but two getters called in a row may return values from different moments.
 */
#include "rk_status_registry.h"

#include <atomic>

namespace {

// One record so a reset (tests) reaches every value.
struct Registry {
  std::atomic<int> sim_card{0};
  std::atomic<int> poweroff_flag{0};
  std::atomic<int> net_search_step{0};
  std::atomic<int> sync_mcu_time{0};
  std::atomic<int> lower_level_power{0};
  std::atomic<int> module_restart{0};
  std::atomic<int> connection_timeout{0};
  std::atomic<int> companion_4g{0};
  std::atomic<int> companion_signal{0};
  // Storage is "not known yet" (5) until the recorder's first storage event: read as 0 it
  // would be "no card", and a capture wake-up would power off before the event came.
  std::atomic<int> companion_sd{RK_STORAGE_NOT_KNOWN};
  std::atomic<int> companion_emmc{RK_STORAGE_NOT_KNOWN};
  std::atomic<int> companion_update{0};
  std::atomic<int> companion_mqtt{0};
};

Registry g;

}  // namespace

// Defines one setter and getter pair with the names declared in the header. The value is stored
// unchecked, so ranges are up to the caller. A new status needs a field in Registry, a line below
// and an entry in the list of reset_status_registry.
#define RK_REGISTRY_VALUE(setter, getter, field) \
  void setter(int v) { g.field.store(v); }      \
  int getter() { return g.field.load(); }

RK_REGISTRY_VALUE(rk_set_sim_card_status_by_gpio, rk_get_sim_card_status_by_gpio, sim_card)
RK_REGISTRY_VALUE(rk_set_poweroff_flag, rk_get_poweroff_flag, poweroff_flag)
RK_REGISTRY_VALUE(rk_set_net_search_step, rk_get_net_search_step, net_search_step)
RK_REGISTRY_VALUE(rk_set_sync_mcu_time_flag, rk_get_sync_mcu_time_flag, sync_mcu_time)
RK_REGISTRY_VALUE(rk_set_lower_level_power_flag, rk_get_lower_level_power_flag, lower_level_power)
RK_REGISTRY_VALUE(rk_set_module_restart_flag, rk_get_module_restart_flag, module_restart)
RK_REGISTRY_VALUE(rk_set_connection_timeout_flag, rk_get_connection_timeout_flag, connection_timeout)
RK_REGISTRY_VALUE(rk_set_companion_4g_status, rk_get_companion_4g_status, companion_4g)
RK_REGISTRY_VALUE(rk_set_companion_signal_status, rk_get_companion_signal_status, companion_signal)
RK_REGISTRY_VALUE(rk_set_companion_sd_status, rk_get_companion_sd_status, companion_sd)
RK_REGISTRY_VALUE(rk_set_companion_emmc_status, rk_get_companion_emmc_status, companion_emmc)
RK_REGISTRY_VALUE(rk_set_companion_update_status, rk_get_companion_update_status, companion_update)
RK_REGISTRY_VALUE(rk_set_companion_mqtt_status, rk_get_companion_mqtt_status, companion_mqtt)

#undef RK_REGISTRY_VALUE

namespace rk::app {

void reset_status_registry() {
  for (std::atomic<int>* v : {&g.sim_card, &g.poweroff_flag, &g.net_search_step, &g.sync_mcu_time, &g.lower_level_power,
                              &g.module_restart, &g.connection_timeout, &g.companion_4g, &g.companion_signal,
                              &g.companion_sd, &g.companion_emmc, &g.companion_update, &g.companion_mqtt}) {
    v->store(0);
  }
  // Must follow the loop, which has just written 0, meaning "no card", into both storage words. A
  // thread reading during the reset can still see that 0 for a moment.
  g.companion_sd.store(RK_STORAGE_NOT_KNOWN);
  g.companion_emmc.store(RK_STORAGE_NOT_KNOWN);
}

}  // namespace rk::app
