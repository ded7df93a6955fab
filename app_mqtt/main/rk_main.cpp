#include "rk_main.h"

#include "rk_files.h"
#include "rk_mcu_ops.h"
#include "rk_mcu_types.h"
#include "rk_mcu_uart.h"
#include "rk_startup.h"

namespace {

// Watchdog time of the MCU (its own unit) that keeps the board alive for service work.
constexpr int kServiceWatchdog = 99;

}  // namespace

int rk_main() { return rk_startup_sequence(); }

int rk_program_entry() {
  if (rk::platform::file_exists(kNoAppMarker)) {
    rk_mcu_init();
    rk_mcu_watchdog_set(kServiceWatchdog);
    return -1;
  }
  rk_main();
  return 0;
}
