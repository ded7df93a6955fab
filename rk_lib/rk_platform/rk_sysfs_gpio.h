// sysfs GPIO through the board root ("/sys/class/gpio/..."). On a simulated board (under a
// board root) writing "export" creates the gpioN folder with its attribute files, as the
// kernel would.
#pragma once

#include <string>

namespace rk::platform {

std::string gpio_attr_path(unsigned gpio, const char* attr);  // board path of gpioN/attr

// 0 on success, -1 when the file cannot be opened or written.
int gpio_export(unsigned gpio);
int gpio_set_direction(unsigned gpio, bool out);
int gpio_write_value(unsigned gpio, int value);
// Reads up to 9 characters; 0 with *value set, -1 when the file cannot be opened,
// -2 when it is empty or not a number.
int gpio_read_value(unsigned gpio, int* value);

}  // namespace rk::platform
