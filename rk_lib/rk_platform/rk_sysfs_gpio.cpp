#include "rk_sysfs_gpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "rk_board_root.h"
#include "rk_files.h"

namespace rk::platform {

std::string gpio_attr_path(unsigned gpio, const char* attr) {
  return "/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + attr;
}

int gpio_export(unsigned gpio) {
  const std::string text = std::to_string(gpio);
  // A simulated board may not have the class folder yet.
  if (under_board_root()) make_dirs("/sys/class/gpio");
  const std::string real = board_path("/sys/class/gpio/export");
  int fd = ::open(real.c_str(), O_WRONLY | O_CLOEXEC | (under_board_root() ? O_CREAT | O_TRUNC : 0), 0644);
  if (fd < 0) return -1;
  ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  // The kernel refuses a second export with EBUSY; the pin is usable all the same.
  if (n < 0 && errno != EBUSY) return -1;
  if (under_board_root()) {
    const std::string dir = "/sys/class/gpio/gpio" + text;
    if (!dir_exists(dir)) {
      make_dirs(dir);
      write_text(dir + "/direction", "in\n");
      write_text(dir + "/value", "0\n");
    }
  }
  return 0;
}

int gpio_set_direction(unsigned gpio, bool out) {
  const std::string real = board_path(gpio_attr_path(gpio, "direction"));
  int fd = ::open(real.c_str(), O_WRONLY | O_CLOEXEC | O_TRUNC);
  if (fd < 0) return -1;
  const char* text = out ? "out" : "in";
  ssize_t n = ::write(fd, text, out ? 3 : 2);
  ::close(fd);
  return n < 0 ? -1 : 0;
}

int gpio_write_value(unsigned gpio, int value) {
  const std::string real = board_path(gpio_attr_path(gpio, "value"));
  int fd = ::open(real.c_str(), O_WRONLY | O_CLOEXEC | O_TRUNC);
  if (fd < 0) return -1;
  const char ch = value != 0 ? '1' : '0';
  ssize_t n = ::write(fd, &ch, 1);
  ::close(fd);
  return n == 1 ? 0 : -1;
}

int gpio_read_value(unsigned gpio, int* value) {
  const std::string real = board_path(gpio_attr_path(gpio, "value"));
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[10] = {};
  ssize_t n = ::read(fd, buf, 9);
  ::close(fd);
  if (n <= 0) return -2;
  char* end = nullptr;
  long v = std::strtol(buf, &end, 10);
  if (end == buf) return -2;
  if (value != nullptr) *value = static_cast<int>(v);
  return 0;
}

}  // namespace rk::platform
