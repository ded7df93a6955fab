/*
 * Polls the keys from one thread and posts their events to the application as CMD_KEY messages.
 * The loop takes the next entry, reads its level through a descriptor kept open and passes it to
 * KeyScanner::sample, which measures time only by counting samples. How long a click lasts
 * therefore depends on how many keys share the round. The atomic run flag admits one scan thread
 * at a time, and stopping also joins it.
 */
#include "rk_key_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "rk_app_state.h"
#include "rk_com_message.h"
#include "rk_hal_gpio.h"
#include "rk_log.h"
#include "rk_mcu_types.h"
#include "rk_platform.h"
#include "rk_watch.h"

namespace rk::http {

// Each entry is pin, idle level, short limit, long limit. Four keys in turn at 5 ms give each a
// sample about every 20 ms, so 50 samples are about 1 s and 250 about 5 s; the fourth entry
// scanned alone reaches 250 in about 1.25 s.
KeyScanner::KeyScanner()
    : keys_{{{PIN_KEY_SYNC, 1, 50, 250}, {PIN_KEY_FORMAT, 1, 50, 250}, {PIN_KEY_RESET, 1, 50, 250},
             {PIN_KEY_DATAREADY, 0, 250, 250}}} {}

std::vector<size_t> KeyScanner::scan_order(bool interactive) const {
  if (interactive) return {0, 1, 2, 3};
  return {3};
}

std::vector<KeyOut> KeyScanner::sample(size_t index, int level, const std::function<int(int)>& read_other) {
  std::vector<KeyOut> out;
  KeyEntry& k = keys_.at(index);
  if (level != k.idle_level) {
    if (k.pin == PIN_KEY_SYNC) {
      if (k.was_idle) out.push_back({RK_EVENT_KEY_SYNC_PRESS, k.pin});
      // Stops at the maximum, because a wrap to 0 would turn a very long hold into a short click.
      if (k.counter < UINT16_MAX) ++k.counter;
    } else if (k.counter < k.long_limit) {
      // With the sync key away from level 1, 120 samples are enough. The limit is chosen again at
      // each sample, so it can change during a press.
      if (k.pin == PIN_KEY_FORMAT) k.long_limit = read_other(PIN_KEY_SYNC) == 1 ? 250 : 120;
      ++k.counter;
      if (k.counter >= k.long_limit) out.push_back({RK_EVENT_KEY_LONG_CLICK, k.pin});
    }
    k.was_idle = false;
  } else if (!k.was_idle) {
    if (k.pin == PIN_KEY_SYNC) {
      out.push_back({RK_EVENT_KEY_SYNC_RELEASE, k.pin});
      // The sync key's long click waits for the release and needs both other keys at level 1. A
      // hold of 50 to 249 samples gives only the release event.
      if (k.counter >= k.long_limit && read_other(PIN_KEY_RESET) == 1 && read_other(PIN_KEY_FORMAT) == 1) {
        out.push_back({RK_EVENT_KEY_LONG_CLICK, k.pin});
      } else if (k.counter < k.short_limit) {
        out.push_back({RK_EVENT_KEY_SHORT_CLICK, k.pin});
      }
    } else if (k.counter < k.short_limit) {
      out.push_back({RK_EVENT_KEY_SHORT_CLICK, k.pin});
    }
    k.was_idle = true;
    k.counter = 0;
  }
  return out;
}

namespace {

std::atomic<bool> gScanRun{false};
std::thread gScanThread;

// The scanner reads a key 200 times a second: it keeps each key's value file open and
// reads it from the start every time instead of opening it for every sample.
class KeyLevels {
 public:
  ~KeyLevels() {
    for (auto& [pin, fd] : fds_) ::close(fd);
  }
  int read(int pin) {
    std::lock_guard lock(gpio_mutex());
    int fd = -1;
    if (auto it = fds_.find(pin); it != fds_.end()) {
      fd = it->second;
    } else {
      const std::string path = rk::platform::board_path(rk::platform::gpio_attr_path(static_cast<unsigned>(pin), "value"));
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return -1;
      fds_[pin] = fd;
    }
    char buf[10] = {};
    // At most 9 of the 10 zeroed bytes are filled, so atoi finds a terminated string.
    const ssize_t n = ::pread(fd, buf, 9, 0);
    if (n <= 0 || buf[0] < '0' || buf[0] > '9') return -1;
    return std::atoi(buf);
  }

 private:
  std::map<int, int> fds_;
};

int read_key(int pin) {
  static KeyLevels levels;
  return levels.read(pin);
}

void scan_loop() {
  pthread_setname_np(pthread_self(), "rk_key_scan");
  KeyScanner scanner;
  const int type = app_state().poweron_type;
  const auto order = scanner.scan_order(type == RK_MCU_STARTUP_ONKEY);
  size_t next = 0;
  while (gScanRun.load()) {
    if (rk_usb_app_mode_get() != 0) {  // the camera is a USB device: keys rest
      rk::platform::clock().sleep_ms(kScanPeriodMs);
      continue;
    }
    const size_t index = order[next];
    next = (next + 1) % order.size();
    const int level = read_key(scanner.entry(index).pin);
    // A failed read is no sample: the key's counter and state stay as they were.
    if (level >= 0) {
      for (const KeyOut& e : scanner.sample(index, level, read_key)) rk_post_to_app(CMD_KEY, e.event, e.pin);
    }
    rk::platform::clock().sleep_ms(kScanPeriodMs);
  }
}

}  // namespace
}  // namespace rk::http

using namespace rk::http;

int rk_Key_ctrl_init() {
  for (int pin : {PIN_KEY_SYNC, PIN_KEY_FORMAT, PIN_KEY_RESET, PIN_KEY_DATAREADY}) rk_hal_gpio_init(pin, 0);
  return 0;
}

int rk_Key_ctrl_Start() {
  if (gScanRun.exchange(true)) {
    RK_FILE_LOGW("thread has already run !!!\n");
    return -1;
  }
  gScanThread = std::thread(scan_loop);
  return 0;
}

int rk_Key_Keyctrl_Stop() {
  if (!gScanRun.exchange(false)) {
    RK_FILE_LOGW("thread has already stop !!!\n");
    return -1;
  }
  if (gScanThread.joinable()) gScanThread.join();
  return 0;
}

int rk_Key_ctrl_deinit() {
  for (int pin : {PIN_KEY_SYNC, PIN_KEY_FORMAT, PIN_KEY_RESET, PIN_KEY_DATAREADY}) rk_hal_gpio_deinit(pin);
  return 0;
}
