/*
 * Drives GPIO pins through their sysfs files, from export to unexport. The rk_hal_gpio_* functions
 * take no lock themselves; gpio_read_once wraps a whole cycle of them in the shared mutex.
 */
#include "rk_hal_gpio.h"

#include <string>

#include "rk_log.h"
#include "rk_platform.h"

namespace rk::http {

std::mutex& gpio_mutex() {
  static std::mutex m;
  return m;
}

int gpio_read_once(int pin) {
  // Held until after the unexport, so that another holder of the mutex cannot remove the pin
  // between export and read.
  std::lock_guard lock(gpio_mutex());
  rk_hal_gpio_init(pin, 0);
  int v = -1;
  const int rc = rk_hal_gpio_get(pin, &v);
  rk_hal_gpio_deinit(pin);
  return rc == 0 ? v : -1;
}

}  // namespace rk::http

int rk_hal_gpio_init(int pin, int direction_out) {
  if (pin < 0) return -1;
  const auto g = static_cast<unsigned>(pin);
  // An exported pin is not exported again, since the kernel refuses a second export.
  if (!rk::platform::file_exists(rk::platform::gpio_attr_path(g, "value")) && rk::platform::gpio_export(g) != 0) {
    RK_FILE_LOGE("Cannot open %s.\n", "/sys/class/gpio/export");
    return -1;
  }
  return rk::platform::gpio_set_direction(g, direction_out != 0);
}

int rk_hal_gpio_set(int pin, int value) {
  if (pin < 0) return -1;
  return rk::platform::gpio_write_value(static_cast<unsigned>(pin), value ? 1 : 0);
}

int rk_hal_gpio_get(int pin, int* value) {
  if (value == nullptr) {
    RK_FILE_LOGE("pointer is NULL\n");
    return -1;
  }
  if (pin < 0) return -1;
  return rk::platform::gpio_read_value(static_cast<unsigned>(pin), value) == 0 ? 0 : -1;
}

int rk_hal_gpio_deinit(int pin) {
  if (pin < 0) return -1;
  // Unexport keeps the simulated pin's value file: only the kernel removes it on a board.
  return rk::platform::write_text("/sys/class/gpio/unexport", std::to_string(pin));
}

// A failed read (-1) counts as not inserted.
int rk_usb_IsInsert() { return rk::http::gpio_read_once(rk::http::PIN_USB_DETECT) == 1 ? 1 : 0; }

// Reads without exporting, so the pin must have been set up before; a failed read gives 0.
int rk_dev_pir_status_get() {
  int v = 0;
  return rk_hal_gpio_get(rk::http::PIN_PIR, &v) == 0 ? v : 0;
}
