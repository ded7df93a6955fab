/*
 * Hands out randomised waits under a ceiling that grows with each call to next(), until the
 * attempts run out or reset() restores the first ceiling.
 */
#include "backoff.h"

#include <algorithm>
#include <memory>
#include <random>

#include "rk_clock.h"

namespace rokan::backoff {

Backoff::Backoff(Params p, std::function<uint32_t()> random)
    : p_(p), random_(std::move(random)), ceiling_(std::min(p.base_ms, p.max_ms)) {}

void Backoff::reset() {
  attempts_ = 0;
  ceiling_ = std::min(p_.base_ms, p_.max_ms);
}

Result Backoff::next(uint16_t* wait_ms) {
  // On exhaustion *wait_ms is left unwritten.
  if (p_.max_attempts != 0 && attempts_ >= p_.max_attempts) return Result::retries_exhausted;
  ++attempts_;
  // Without a random source the wait is 0. The modulus is ceiling + 1, so the ceiling itself can
  // occur: the defaults give 0..1000, then 0..2000, then 0..4000.
  const uint32_t r = random_ ? random_() : 0;
  *wait_ms = static_cast<uint16_t>(r % (static_cast<uint32_t>(ceiling_) + 1));
  // Doubled in 32 bits, since a ceiling above 32767 would not fit in 16 bits before the cap.
  const uint32_t doubled = static_cast<uint32_t>(ceiling_) * 2;
  ceiling_ = static_cast<uint16_t>(std::min<uint32_t>(doubled, p_.max_ms));
  return Result::success;
}

std::function<uint32_t()> default_random() {
  const auto seed = static_cast<uint32_t>(rk::platform::clock().wall_now().nsec);
  auto engine = std::make_shared<std::minstd_rand>(seed == 0 ? 1 : seed);
  return [engine] { return static_cast<uint32_t>((*engine)()); };
}

}  // namespace rokan::backoff
