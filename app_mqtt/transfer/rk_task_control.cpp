/*
 * Couples a run flag with a count of running threads under one mutex: claim must succeed before
 * start, because one_ended takes back the count that claim added.
 */
#include "rk_task_control.h"

#include <chrono>
#include <utility>

#include "rk_thread.h"

namespace rk::transfer {

// busy runs with mu_ held, so it must not call back into this object.
bool TaskControl::claim(const std::function<bool(int)>& busy, int* was) {
  std::lock_guard<std::mutex> lock(mu_);
  *was = flag_;
  if (busy(flag_)) return false;
  flag_ = 1;
  ++active_;
  return true;
}

bool TaskControl::start(std::string_view name, std::function<void()> body) {
  // The thread uses this object until one_ended returns, so the object must outlive it.
  const bool started = rk::platform::start_detached(name, [this, body = std::move(body)] {
    body();
    one_ended(false);
  });
  if (!started) one_ended(true);
  return started;
}

void TaskControl::set_flag(int flag) {
  std::lock_guard<std::mutex> lock(mu_);
  flag_ = flag;
}

void TaskControl::one_ended(bool clear_flag) {
  std::lock_guard<std::mutex> lock(mu_);
  if (clear_flag) flag_ = 0;
  --active_;
  cv_.notify_all();
}

void TaskControl::wait_idle_for_tests() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(10), [this] { return active_ == 0; });
  flag_ = 0;
}

}  // namespace rk::transfer
