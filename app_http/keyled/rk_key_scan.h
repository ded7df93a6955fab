// The key scanner: one key read every 5 ms, turned into press/release and click events by
// sample counts (short below the short limit, long on reaching the long limit while held).
// The state machine is pure (KeyScanner::sample); the thread feeds it GPIO levels.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace rk::http {

enum KeyEvent : int {
  RK_EVENT_KEY_SHORT_CLICK = 1,
  RK_EVENT_KEY_LONG_CLICK = 2,
  RK_EVENT_KEY_HOLD_DOWN = 3,
  RK_EVENT_KEY_HOLD_UP = 4,
  RK_EVENT_KEY_SYNC_PRESS = 5,
  RK_EVENT_KEY_SYNC_RELEASE = 6,
  RK_EVENT_KEY_GROUP = 7,
};

struct KeyEntry {
  int pin;
  int idle_level;
  uint16_t short_limit;
  uint16_t long_limit;
  uint16_t counter = 0;
  bool was_idle = true;
};

struct KeyOut {
  int event;
  int pin;
};

class KeyScanner {
 public:
  KeyScanner();
  // Entries scanned for a power-on type: all four for an interactive start, else the power key.
  std::vector<size_t> scan_order(bool interactive) const;
  // One sample of entry `index` at `level`; `read_other(pin)` gives another key's level
  // (the format key's limit and the sync key's long click depend on them).
  std::vector<KeyOut> sample(size_t index, int level, const std::function<int(int)>& read_other);
  const KeyEntry& entry(size_t i) const { return keys_[i]; }

 private:
  std::array<KeyEntry, 4> keys_;
};

inline constexpr int kScanPeriodMs = 5;

}  // namespace rk::http

int rk_Key_ctrl_init();
int rk_Key_ctrl_Start();
int rk_Key_Keyctrl_Stop();
int rk_Key_ctrl_deinit();
