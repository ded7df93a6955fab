#include "rk_sysfs_gpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "rk_board_root.h"
#include "rk_files.h"

namespace rk::platform {
namespace {

// Writes an attribute; returns the write's result (errno kept). On a simulated board the
// attribute is a plain file: it is overwritten in place and cut to length rather than
// truncated first, because ext4 flushes a file with data that was truncated and rewritten
// when it is closed, a disk write at every pin change that the real attribute never costs.
ssize_t write_attr(const std::string& real, std::string_view text, bool create_on_board) {
  const bool simulated = under_board_root();
  const int flags = O_WRONLY | O_CLOEXEC | (simulated ? (create_on_board ? O_CREAT : 0) : O_TRUNC);
  const int fd = ::open(real.c_str(), flags, 0644);
  if (fd < 0) return -1;
  ssize_t n = ::write(fd, text.data(), text.size());
  if (simulated && n >= 0 && ::ftruncate(fd, n) != 0) n = -1;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return n;
}

}  // namespace

std::string gpio_attr_path(unsigned gpio, const char* attr) {
  return "/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + attr;
}

int gpio_export(unsigned gpio) {
  const std::string text = std::to_string(gpio);
  // A simulated board may not have the class folder yet.
  if (under_board_root()) make_dirs("/sys/class/gpio");
  const std::string real = board_path("/sys/class/gpio/export");
  const ssize_t n = write_attr(real, text, true);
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
  return write_attr(real, out ? "out" : "in", false) < 0 ? -1 : 0;
}

int gpio_write_value(unsigned gpio, int value) {
  const std::string real = board_path(gpio_attr_path(gpio, "value"));
  return write_attr(real, value != 0 ? "1" : "0", false) == 1 ? 0 : -1;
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
