// sysfs GPIO of trailcam-http: export, direction, value and unexport through the board root,
// the pins it uses, and the GPIO mutex under which a pin is exported, read and unexported.
#pragma once

#include <mutex>

namespace rk::http {

enum Pin : int {
  PIN_PIR = 3,
  PIN_KEY_DATAREADY = 6,
  PIN_KEY_SYNC = 7,
  PIN_MODULE_USB = 16,
  PIN_USB_DETECT = 61,
  PIN_KEY_FORMAT = 66,
  PIN_KEY_RESET = 69,
  PIN_FILESTATUS = 128,
  PIN_LED_STATUS = 45,
};

std::mutex& gpio_mutex();

// Exports, reads and unexports a pin under the GPIO mutex; -1 when unreadable.
int gpio_read_once(int pin);

}  // namespace rk::http

int rk_hal_gpio_init(int pin, int direction_out);
int rk_hal_gpio_set(int pin, int value);
int rk_hal_gpio_get(int pin, int* value);
int rk_hal_gpio_deinit(int pin);
int rk_usb_IsInsert();
int rk_dev_pir_status_get();
