// A one-way hand-over between threads: one side marks the work done, the other waits for
// it. The done flag makes a waiter that comes late return at once, and every wait has a
// bound, so a hand-over that never comes costs a known time instead of the whole wake-up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "rk_clock.h"

namespace rk::app {

class DoneSignal {
 public:
  void signal() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
  }
  // True when the work was done within the bound (or before the call).
  bool wait(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mu_);
    return rk::platform::clock().wait_for(cv_, lock, bound, [this] { return done_; });
  }
  bool done() {
    std::lock_guard<std::mutex> lock(mu_);
    return done_;
  }
  // A new round of the hand-over (the send thread can run again in set-up mode).
  void reset() {
    std::lock_guard<std::mutex> lock(mu_);
    done_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
};

}  // namespace rk::app
