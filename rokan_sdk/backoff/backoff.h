// Exponential back-off with full jitter: each wait is a random value in [0, ceiling], the
// ceiling doubling from the base up to the maximum, for a fixed number of attempts.
#pragma once

#include <cstdint>
#include <functional>

namespace rokan::backoff {

struct Params {
  uint16_t base_ms = 1000;
  uint16_t max_ms = 6000;
  uint32_t max_attempts = 3;  // 0 = unlimited
};

enum class Result { success, retries_exhausted };

class Backoff {
 public:
  // `random` returns a uniformly distributed 32-bit value (injected for tests).
  Backoff(Params p, std::function<uint32_t()> random);
  // The next wait in *wait_ms, or retries_exhausted after max_attempts waits.
  Result next(uint16_t* wait_ms);
  uint32_t attempts() const { return attempts_; }
  void reset();

 private:
  Params p_;
  std::function<uint32_t()> random_;
  uint32_t attempts_ = 0;
  uint16_t ceiling_;
};

// A random source seeded from the clock's nanoseconds, as the session start does.
std::function<uint32_t()> default_random();

}  // namespace rokan::backoff
