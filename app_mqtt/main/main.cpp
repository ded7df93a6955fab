// trailcam-mqtt: the connectivity program of the MQTT edition. It takes no arguments.
#include "rk_edition.h"
#include "rk_main.h"
#include "rk_mcu_sources.h"
#include "rk_mcu_uart.h"

int main() {
  rk::set_edition(rk::Edition::mqtt);
  rk::app::install_mcu_sources();
  const int rc = rk_program_entry();
  // The receive thread is stopped before the process ends so nothing reads a closed line.
  rk::mcu::reset_link();
  return rc;
}
