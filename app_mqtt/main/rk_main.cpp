#include "rk_main.h"

#include "rk_files.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_mcu_uart.h"

namespace {

// Watchdog times of the MCU (its own unit): kept alive for service work, and the short
// start-up period that the next steps extend around long transfers.
constexpr int kServiceWatchdog = 99;
constexpr int kStartupWatchdog = 5;

}  // namespace

int rk_main() {
  rk_mcu_init();
  rk_mcu_watchdog_set(kStartupWatchdog);
  return 0;
}

int rk_program_entry() {
  if (rk::platform::file_exists(kNoAppMarker)) {
    rk_mcu_init();
    rk_mcu_watchdog_set(kServiceWatchdog);
    return -1;
  }
  rk_main();
  return 0;
}
