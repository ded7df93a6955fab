// Debouncing of the four key inputs: sampled every 20 ms, a key changes state on the fifth
// reading that differs from its debounced state. The count is not cleared by an agreeing
// reading, so five differing readings within one press are enough (as the board's keys
// have always behaved).
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace rk::indicators {

inline constexpr int kKeyCount = 4;
inline constexpr int kSamplePeriodMs = 20;
inline constexpr int kDebounceReadings = 5;

enum KeyPin : int { kKeyDataReady = 0, kKeySync = 1, kKeyFormat = 2, kKeyReset = 3 };

struct KeyEvent {
  int pin = 0;
  int state = 0;  // 1 pressed, 0 released
};

class KeySampler {
 public:
  // One sample: pressed[i] is the reading of key pin i. Returns the events it completes,
  // in pin order.
  std::vector<KeyEvent> sample(const std::array<bool, kKeyCount>& pressed);
  int state(int pin) const { return keys_[static_cast<std::size_t>(pin)].state; }

 private:
  struct Key {
    int state = 0;
    int counter = 0;
  };
  std::array<Key, kKeyCount> keys_{};
};

}  // namespace rk::indicators
