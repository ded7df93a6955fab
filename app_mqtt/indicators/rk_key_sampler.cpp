/*
 * Turns raw key readings into press and release events, counting disagreeing readings per key and
 * flipping a key's state on the fifth.
 */
#include "rk_key_sampler.h"

namespace rk::indicators {

std::vector<KeyEvent> KeySampler::sample(const std::array<bool, kKeyCount>& pressed) {
  std::vector<KeyEvent> events;
  for (int pin = 0; pin < kKeyCount; ++pin) {
    Key& key = keys_[static_cast<std::size_t>(pin)];
    const int reading = pressed[static_cast<std::size_t>(pin)] ? 1 : 0;
    if (reading == key.state) continue;
    if (++key.counter < kDebounceReadings) continue;
    key.state = reading;
    // A further change needs five new differing readings.
    key.counter = 0;
    events.push_back({pin, reading});
  }
  return events;
}

}  // namespace rk::indicators
